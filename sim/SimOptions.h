#pragma once
// Everything trimdeck-sim can be told, shared by the program and SimController.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimEngine.h"

struct SimOptions {
  // The controller.
  int profile = 0;          // active profile at start, 0..2
  std::string eepromPath;   // empty: nothing is loaded or saved
  std::uint64_t seed = 1;
  std::uint64_t values = 0;  // 0: the default profiles; else drawn from it (SimEngine::DrawProfiles)
  SimFaults faults;
  // Profiles that take the place of the defaults (a backup opened as a
  // controller), after the drawn values and before an EEPROM file.
  struct Profile {
    int profile = 0;   // 0..2
    SimEngine::ServoImage servo{};
    SimEngine::MiscImage misc{};
  };
  std::vector<Profile> loaded;

  // The line.
  int comNumber = 0;        // 0: the first free number from 32 down; -1: no port entry
  std::string portDir;      // empty: PortFolder::Path()
  int lineRate = 0;         // baud both directions are paced at, 10 bits a byte; 0: unpaced
  int replyDelayMs = 0;     // before each reply starts
  std::string tracePath;    // empty: no trace
};
