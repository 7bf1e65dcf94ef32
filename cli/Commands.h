#pragma once
// The commands of trimdeck-cli, each from its parsed options to its exit code.

#include "cli/CliOptions.h"

namespace cli {

// Runs the command: results on standard output, progress (only when
// standard error is a terminal), warnings and errors on standard error.
// Returns the exit code.
int Run(const Options& options);

}  // namespace cli
