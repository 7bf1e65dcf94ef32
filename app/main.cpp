// Trimdeck: sets up and watches a Korvex flight controller over a serial port.

#include <cstdio>

#include "app/Unit1.h"
#include "platform/Application.h"
#include "sim/SimController.h"

namespace {
constexpr const char* kUsage =
    "Usage: trimdeck [--simulate]\n"
    "Sets up and watches a Korvex flight controller over a serial port.\n"
    "\n"
    "  --simulate   start a simulated controller inside the program and preselect its port\n"
    "  --help       show this help\n"
    "  --version    show the version\n";
}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer without a display.
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::puts("trimdeck " TRIMDECK_VERSION);
      return 0;
    }
    // Our options are long ones; the toolkit's own start with one dash.
    if (a.startsWith("--") && a != "--simulate") {
      std::fprintf(stderr, "trimdeck: unknown option '%s' (try --help)\n", argv[i]);
      return 2;
    }
  }

  TrimdeckApplication app(argc, argv);
  // The toolkit has taken its own options (-platform, -style, ...) out of argv.
  bool simulate = false;
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--simulate") {
      simulate = true;
    } else {
      std::fprintf(stderr, "trimdeck: unknown option '%s' (try --help)\n", argv[i]);
      return 2;
    }
  }
  app.QuitOnSignals();
  // The simulated controller runs on its own thread and pseudo-terminal and
  // registers in the port folder like any controller found there.
  SimController sim;
  if (simulate) {
    QString error;
    if (!sim.Start(SimOptions{}, &error)) {
      std::fprintf(stderr, "trimdeck: the simulated controller did not start: %s\n", qPrintable(error));
      return 1;
    }
  }
  // No page shows at start: the pages are built right after the first frame.
  TForm1 form(TForm1::PageBuild::AfterFirstFrame);
  if (simulate) form.PreselectPort(sim.ComNumber());
  form.show();
  const int rc = app.exec();
  sim.Stop();
  return rc;
}
