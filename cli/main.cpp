// trimdeck-cli: backs up, restores, compares and logs a controller from the
// command line, over the same protocol code as the window.

#include <QCoreApplication>
#include <QLocale>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "cli/Line.h"

#ifndef TRIMDECK_VERSION
#define TRIMDECK_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Numbers on standard output read the same in every locale.
  QLocale::setDefault(QLocale::c());

  const cli::ParsedArguments parsed = cli::ParseArguments(QCoreApplication::arguments().mid(1));
  if (!parsed.error.isEmpty()) {
    std::fprintf(stderr, "trimdeck-cli: %s (see --help)\n", parsed.error.toUtf8().constData());
    return cli::kExitUsage;
  }
  if (parsed.options.help || parsed.options.version) {
    std::fputs(parsed.options.help ? cli::HelpText().toUtf8().constData() : "trimdeck-cli " TRIMDECK_VERSION "\n",
               stdout);
    // As for every result: one that did not reach its reader is an error.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "trimdeck-cli: cannot write the result: %s\n", std::strerror(errno));
      return cli::kExitDifferences;
    }
    return cli::kExitDone;
  }
  return cli::Run(parsed.options);
}
