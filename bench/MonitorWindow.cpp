// The window as the polling benchmarks use it: shown, port open, monitor tab.

#include <algorithm>
#include <cstdio>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "bench/BenchCommon.h"
#include "platform/serial/TAfComPort.h"
#include "platform/widgets/ComboBox.h"

namespace bench {

std::unique_ptr<TForm1> OpenMonitorWindow(int com, const char* name, int baud) {
  auto form = std::make_unique<TForm1>();
  form->show();
  form->PreselectPort(com);
  const auto* rate = std::find(std::begin(SerialLine::kBaudRates), std::end(SerialLine::kBaudRates), baud);
  if (rate != std::end(SerialLine::kBaudRates))
    form->ComboBox[1]->SetItemIndex(int(rate - std::begin(SerialLine::kBaudRates)));
  form->Button1Click();
  form->TabControl1->SetTabIndex(TForm1::kMonitorTab);
  if (!form->AfComPort1->Connected()) {
    std::fprintf(stderr, "%s: the window did not open COM%d\n", name, com);
    return nullptr;
  }
  return form;
}

}  // namespace bench
