// Trimdeck: sets up and watches a Korvex flight controller over a serial port.

#include <QCommandLineParser>
#include <cstdio>

#include "app/Unit1.h"
#include "platform/Application.h"

namespace {
constexpr const char* kUsage =
    "Usage: trimdeck [--simulate]\n"
    "Sets up and watches a Korvex flight controller over a serial port.\n"
    "\n"
    "  --simulate   start a simulated controller inside the program and preselect its port\n"
    "  --help       show this help\n"
    "  --version    show the version\n";
}

int main(int argc, char** argv) {
  bool simulate = false;
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--simulate") {
      simulate = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::puts("trimdeck " TRIMDECK_VERSION);
      return 0;
    } else if (a.startsWith('-') && a != "-platform" && !a.startsWith("-style") && !a.startsWith("-qwindow")) {
      std::fprintf(stderr, "trimdeck: unknown option '%s' (try --help)\n", argv[i]);
      return 2;
    }
  }

  TrimdeckApplication app(argc, argv);
  TForm1 form;
  (void)simulate;
  form.show();
  return app.exec();
}
