// The window as the polling benchmarks use it: shown, port open, monitor tab;
// alone or under its menu bar.

#include <algorithm>
#include <cstdio>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "app/menus/MenuWindow.h"
#include "bench/BenchCommon.h"
#include "platform/serial/TAfComPort.h"
#include "platform/widgets/ComboBox.h"

namespace bench {

namespace {

// Port and rate are chosen before the click, and Connected() alone decides the result; the tab is
// switched either way.
bool OpenPort(TForm1* form, int com, const char* name, int baud) {
  form->PreselectPort(com);
  const auto* rate = std::find(std::begin(SerialLine::kBaudRates), std::end(SerialLine::kBaudRates), baud);
  // The position in kBaudRates serves as the item index, so the combo box must list the rates in
  // the same order; an unlisted rate leaves its selection alone.
  if (rate != std::end(SerialLine::kBaudRates))
    form->ComboBox[1]->SetItemIndex(int(rate - std::begin(SerialLine::kBaudRates)));
  form->Button1Click();
  form->TabControl1->SetTabIndex(TForm1::kMonitorTab);
  if (form->AfComPort1->Connected()) return true;
  std::fprintf(stderr, "%s: the window did not open COM%d\n", name, com);
  return false;
}

}  // namespace

std::unique_ptr<TForm1> OpenMonitorWindow(int com, const char* name, int baud) {
  auto form = std::make_unique<TForm1>();
  form->show();
  if (!OpenPort(form.get(), com, name, baud)) return nullptr;
  return form;
}

MenuMonitor OpenMenuMonitorWindow(int com, const char* name, const QString& historyFolder, int baud) {
  MenuMonitor m;
  m.form = std::make_unique<TForm1>();
  // The window takes the form by reference, so the form must exist first and outlive it.
  m.window = std::make_unique<MenuWindow>(*m.form, backup::History(historyFolder));
  m.window->show();
  // On failure the caller gets an empty MenuMonitor, whose window tests as null.
  if (!OpenPort(m.form.get(), com, name, baud)) return {};
  return m;
}

}  // namespace bench
