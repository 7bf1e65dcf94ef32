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

// Writes through a temporary file and a rename, so a crash never leaves half an image.
bool SaveEepromFile(const std::string& path, const std::vector<std::uint8_t>& image, std::string* error);

// Loads `path` when it exists and saves to it on every EEPROM-write command.
// Problems go to stderr: the controller keeps running either way.
void AttachEepromFile(SimEngine& engine, const std::string& path);
