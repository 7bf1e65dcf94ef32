#pragma once
// A backup file opened as a controller: its profiles, and its active
// profile, in place of the simulator's defaults.

#include <QString>

#include "sim/SimOptions.h"

// Reads `path` with the backup reader into `options` (loaded, profile).
// False with the reader's message in `error`.
bool LoadSimProfiles(const QString& path, SimOptions* options, QString* error);
