#pragma once
// The EEPROM file behind --eeprom: the engine's image, written whole.

#include <cstdint>
#include <string>
#include <vector>

class SimEngine;

// Loads `path` into the engine. False when there is nothing usable; for a file
// that exists but is short or garbled `warning` says why, and the engine keeps
// its defaults.
bool LoadEepromFile(const std::string& path, SimEngine& engine, std::string* warning);

// Writes a new temporary file beside `path` (created exclusively, never
// through a link) and renames it over `path`, so a crash never leaves half an
// image and a planted link never redirects the write.
bool SaveEepromFile(const std::string& path, const std::vector<std::uint8_t>& image, std::string* error);

// Loads `path` when it exists and saves to it on every EEPROM-write command.
// Problems go to stderr: the controller keeps running either way, but a
// write it could not save gets no reply.
void AttachEepromFile(SimEngine& engine, const std::string& path);
