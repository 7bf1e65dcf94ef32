// bench_trimdeck_window: trimdeck's own start-up, as in app/main.cpp without
// the command line: the application object, the signal pipe, the (idle)
// built-in controller, the window, show. Reports its first frame and exits.

#include <QSocketNotifier>
#include <csignal>
#include <unistd.h>

#include "app/Unit1.h"
#include "bench/FirstFrame.h"
#include "platform/Application.h"
#include "sim/SimController.h"

namespace {
int quitPipe[2] = {-1, -1};
void onSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &c, 1);
}
void quitOnSignals(QCoreApplication& app) {
  if (::pipe(quitPipe) != 0) return;
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}
}  // namespace

int main(int argc, char** argv) {
  TrimdeckApplication app(argc, argv);
  quitOnSignals(app);
  SimController sim;
  TForm1 form;
  FirstFrame frame(&form);
  form.show();
  const int rc = app.exec();
  sim.Stop();
  return rc;
}
