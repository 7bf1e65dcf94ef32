// Start-up settings, the page-visibility rule and the status line.

#include <QLabel>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "platform/Settings.h"
#include "platform/Timer.h"
#include "platform/serial/SerialLine.h"
#include "platform/serial/TAfPortComboBox.h"
#include "platform/widgets/ComboBox.h"

void TForm1::FormCreate() {
  {
    const SettingsKey key = SettingsKey::Open(false);
    if (key.Exists(SettingsKey::kPort)) {
      AfPortComboBox1->SetComNumber(key.ReadInteger(SettingsKey::kPort));
      AfComPort1->SetComNumber(AfPortComboBox1->ComNumber());
    }
    if (key.Exists(SettingsKey::kSpeed)) {
      const int speed = key.ReadInteger(SettingsKey::kSpeed);
      // A value outside the list selects no entry; the box keeps its text.
      ComboBox[1]->SetItemIndex(speed >= 0 && speed < ComboBox[1]->count() ? speed : -1);
    }
  }
  // The bars get their ranges now, or as the pages are built.
  if (PagesBuilt())
    InitMonitorBars();
  else
    m_barRangesDue = true;
}

void TForm1::TabControl1Change() {
  EnsurePages();
  Panel1->hide();
  Panel2->hide();
  Panel3->hide();
  const int tab = TabIndex();
  if (tab == kServoTab && ServoConfLoaded) Panel1->show();
  if (tab == kMiscTab && MiscConfLoaded) Panel2->show();
  if (tab == kMonitorTab && AfComPort1->Connected()) Panel3->show();
}

void TForm1::ShowStatus(const QString& text) {
  StatusBar1->setText(text);
  Timer2->SetEnabled(true);   // a running period is not restarted
}

void TForm1::Timer2Timer() {
  StatusBar1->setText(QString());
  Timer2->SetEnabled(false);
}
