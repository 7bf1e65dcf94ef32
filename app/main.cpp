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
    "  --version    show the version\n"
    "\n"
    "The toolkit's own options (-platform NAME, -style NAME, -display NAME, ...) are accepted.\n";

constexpr int kUsageError = 2;

// The toolkit's generic options: those that take a value, then those that do not.
constexpr const char* kToolkitWithValue[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                             "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-session",
                                             "-display", "-geometry", "-title", "-name", "-icon",
                                             "-style", "-stylesheet"};
constexpr const char* kToolkitFlags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

struct Options {
  bool simulate = false;
};

// The whole command line is checked before the toolkit starts, so that a
// wrong option gets the usage text, with or without a display.
int Parse(int argc, char** argv, Options* options) {
  auto refuse = [](const char* what, const char* arg) {
    std::fprintf(stderr, "trimdeck: %s '%s'\n\n%s", what, arg, kUsage);
    return kUsageError;
  };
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
    if (a == "--simulate") {
      options->simulate = true;
      continue;
    }
    if (!a.startsWith('-') || a == "-") return refuse("unexpected argument", argv[i]);
    if (a.startsWith("--")) return refuse("unknown option", argv[i]);
    const qsizetype eq = a.indexOf('=');
    const QByteArray name = eq < 0 ? a : a.first(eq);
    bool known = false;
    for (const char* o : kToolkitFlags) known = known || a == o;
    for (const char* o : kToolkitWithValue) {
      if (name != o) continue;
      known = true;
      if (eq < 0 && ++i >= argc) return refuse("missing value for", argv[i - 1]);
    }
    if (a.startsWith("-qmljsdebugger=")) known = true;
    if (!known) return refuse("unknown option", argv[i]);
  }
  return -1;
}
}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int rc = Parse(argc, argv, &options); rc >= 0) return rc;
  const bool simulate = options.simulate;

  // Frames go to the X server through its socket, not shared memory: the
  // shared-memory path costs a round trip to the server every paint (about
  // an eighth of the window's processor time while it polls) and start-up
  // is the same either way. The user's own setting wins.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  TrimdeckApplication app(argc, argv);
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
  // Ended by a signal, the window is still open: it closes as a user's close
  // would, so a running motor test is stopped on the line first.
  if (form.isVisible()) form.close();
  sim.Stop();
  return rc;
}
