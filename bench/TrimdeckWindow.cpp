// bench_trimdeck_window: trimdeck's own start-up, as in app/main.cpp without
// the command line: the application object, the signal pipe, the (idle)
// built-in controller, the window, show. Reports its first frame and exits.

#include "app/Unit1.h"
#include "bench/FirstFrame.h"
#include "platform/Application.h"
#include "sim/SimController.h"

int main(int argc, char** argv) {
  TrimdeckApplication app(argc, argv);
  app.QuitOnSignals();
  SimController sim;
  TForm1 form;
  FirstFrame frame(&form);
  form.show();
  const int rc = app.exec();
  sim.Stop();
  return rc;
}
