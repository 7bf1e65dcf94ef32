// Trimdeck: sets up and watches a Korvex flight controller over a serial port.

#include <QByteArray>
#include <cmath>
#include <cstdio>

#include "app/Unit1.h"
#include "app/menus/MenuWindow.h"
#include "platform/Application.h"
#include "sim/SimBackup.h"
#include "sim/SimController.h"

namespace {
constexpr const char* kUsage =
    "Usage: trimdeck [--simulate [FILE]] [--scale F]\n"
    "Sets up and watches a Korvex flight controller over a serial port.\n"
    "\n"
    "  --simulate   start a simulated controller inside the program and preselect its port;\n"
    "               with FILE, a backup file, it holds that file's profiles\n"
    "  --scale F    draw the window F times as large, F from 1 to 4 (1.5 for 150 %),\n"
    "               unless QT_SCALE_FACTOR is set already\n"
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
  QString simulateFrom;   // a backup the simulated controller starts with
  QByteArray scale;       // as given, checked; empty: not given
};

// The window's sizes are whole pixels at 1; below 1 texts lose pixels they need.
constexpr double kMinScale = 1.0;
constexpr double kMaxScale = 4.0;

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
      if (i + 1 < argc && argv[i + 1][0] != '-') options->simulateFrom = QString::fromLocal8Bit(argv[++i]);
      continue;
    }
    if (a == "--scale" || a.startsWith("--scale=")) {
      QByteArray value = a.mid(8);
      if (a == "--scale") {
        if (++i >= argc) return refuse("missing value for", argv[i - 1]);
        value = argv[i];
      }
      bool ok = false;
      const double f = value.toDouble(&ok);
      if (!ok || !std::isfinite(f) || f < kMinScale || f > kMaxScale) {
        // Quoted as typed: the value, or the whole --scale=F.
        std::fprintf(stderr, "trimdeck: invalid scale '%s': give a number from 1 to 4, such as 1.5\n\n%s",
                     argv[i], kUsage);
        return kUsageError;
      }
      options->scale = value;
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
  // The toolkit reads its scale factor once, as the application starts; a
  // factor the user set in the environment stays.
  if (!options.scale.isEmpty() && !qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
    qputenv("QT_SCALE_FACTOR", options.scale);
  SimOptions simOptions;
  if (!options.simulateFrom.isEmpty()) {
    QString error;
    if (!LoadSimProfiles(options.simulateFrom, &simOptions, &error)) {
      std::fprintf(stderr, "trimdeck: %s\n", qPrintable(error));
      return kUsageError;
    }
  }

  TrimdeckApplication::PrepareDisplay();
  TrimdeckApplication app(argc, argv);
  app.QuitOnSignals();
  // The simulated controller runs on its own thread and pseudo-terminal and
  // registers in the port folder like any controller found there.
  SimController sim;
  if (simulate) {
    QString error;
    if (!sim.Start(simOptions, &error)) {
      std::fprintf(stderr, "trimdeck: the simulated controller did not start: %s\n", qPrintable(error));
      return 1;
    }
  }
  // No page shows at start: the pages are built right after the first frame.
  TForm1 form(TForm1::PageBuild::AfterFirstFrame);
  if (simulate) form.PreselectPort(sim.ComNumber());
  MenuWindow window(form);
  window.show();
  const int rc = app.exec();
  // Ended by a signal, the window is still open: it closes as a user's close
  // would, so a running motor test is stopped on the line first (without
  // asking about edits not stored).
  if (window.isVisible()) window.CloseWithoutAsking();
  sim.Stop();
  return rc;
}
