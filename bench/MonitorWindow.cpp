// The window as the polling benchmarks use it: shown, port open, monitor tab.

#include <cstdio>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "bench/BenchCommon.h"
#include "platform/serial/TAfComPort.h"

namespace bench {

std::unique_ptr<TForm1> OpenMonitorWindow(int com, const char* name) {
  auto form = std::make_unique<TForm1>();
  form->show();
  form->PreselectPort(com);
  form->Button1Click();
  form->TabControl1->SetTabIndex(TForm1::kMonitorTab);
  if (!form->AfComPort1->Connected()) {
    std::fprintf(stderr, "%s: the window did not open COM%d\n", name, com);
    return nullptr;
  }
  return form;
}

}  // namespace bench
