/*
 * Carries the engine's EEPROM image between memory and a file. AttachEepromFile loads it once,
 * then leaves a writer in the engine that saves the whole image on an EEPROM-write command; the
 * writer's result decides whether that command is acknowledged. The engine judges the contents,
 * while the code here deals with the file.
 */
#include "sim/SimEeprom.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/SimEngine.h"

bool LoadEepromFile(const std::string& path, SimEngine& engine, std::string* warning) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file gives no warning, since the first save creates it. Other open failures, such
    // as denied permission, are reported.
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
  // The temporary file is made new, beside the image so the rename stays in
  // one file system, and never through a link: whatever sits at a name we
  // did not create is left alone.
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(random() % 1000000);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name already taken is worth another draw; an error such as a missing folder would
    // just repeat.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (error) *error = temp + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(temp);
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // an incomplete file.
  if (::fsync(fd) != 0) return fail(temp);
  if (::close(fd) != 0) {
    // Linux releases the descriptor even when close reports an error, so fail must not close that
    // number again.
    fd = -1;
    return fail(temp);
  }
  fd = -1;
  if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(path);
  return true;
}

void AttachEepromFile(SimEngine& engine, const std::string& path) {
  if (path.empty()) return;
  std::string warning;
  if (!LoadEepromFile(path, engine, &warning) && !warning.empty())
    std::fprintf(stderr, "trimdeck-sim: warning: %s\n", warning.c_str());
  // The path is captured by value because the writer outlives this call.
  engine.SetEepromWriter([path](const std::vector<std::uint8_t>& image) {
    std::string error;
    if (SaveEepromFile(path, image, &error)) return true;
    std::fprintf(stderr, "trimdeck-sim: EEPROM not saved, no reply sent: %s\n", error.c_str());
    return false;
  });
}
