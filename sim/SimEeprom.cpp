#include "sim/SimEeprom.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/SimEngine.h"

bool LoadEepromFile(const std::string& path, SimEngine& engine, std::string* warning) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno != ENOENT && warning) *warning = path + ": " + std::strerror(errno) + "; using defaults";
    return false;
  }
  // One byte past the expected size is enough to tell a long file from a good one.
  std::vector<std::uint8_t> image(SimEngine::kEepromSize + 1);
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  image.resize(static_cast<std::size_t>(in.gcount()));
  if (engine.LoadEepromImage(image)) return true;
  if (warning) *warning = path + ": not a usable EEPROM image (" + std::to_string(image.size()) +
                          " bytes or more, bad header or check sum); using defaults";
  return false;
}

bool SaveEepromFile(const std::string& path, const std::vector<std::uint8_t>& image, std::string* error) {
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f && std::fwrite(image.data(), 1, image.size(), f) == image.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    if (error) *error = path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
  }
  return ok;
}

void AttachEepromFile(SimEngine& engine, const std::string& path) {
  if (path.empty()) return;
  std::string warning;
  if (!LoadEepromFile(path, engine, &warning) && !warning.empty())
    std::fprintf(stderr, "trimdeck-sim: warning: %s\n", warning.c_str());
  engine.SetEepromWriter([path](const std::vector<std::uint8_t>& image) {
    std::string error;
    if (!SaveEepromFile(path, image, &error))
      std::fprintf(stderr, "trimdeck-sim: cannot save EEPROM: %s\n", error.c_str());
  });
}
