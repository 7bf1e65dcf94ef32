// bench_trimdeck_window: trimdeck's own start-up, as in app/main.cpp without
// the command line: the display path's setting, the application object, the
// signal pipe, the (idle) built-in controller, the window (pages after the
// first frame) under its menu bar, show.
// Reports its first frame, then the moment its pages exist, and exits.

#include "app/Unit1.h"
#include "app/menus/MenuWindow.h"
#include "bench/FirstFrame.h"
#include "platform/Application.h"
#include "sim/SimController.h"

int main(int argc, char** argv) {
  TrimdeckApplication::PrepareDisplay();
  TrimdeckApplication app(argc, argv);
  app.QuitOnSignals();
  SimController sim;
  TForm1 form(TForm1::PageBuild::AfterFirstFrame);
  MenuWindow window(form);
  FirstFrame frame(&window, [&form] { return form.PagesBuilt(); });
  window.show();
  const int rc = app.exec();
  sim.Stop();
  return rc;
}
