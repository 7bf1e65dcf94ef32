// Start-up settings, the page-visibility rule and the status line.

#include <QFrame>
#include <QLabel>
#include <utility>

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
    // With no stored port the picker shows the first port found; the port
    // takes that number too, so Open opens the port shown. Nothing is saved
    // until the user picks.
    if (key.Exists(SettingsKey::kPort)) {
      AfPortComboBox1->SetComNumber(key.ReadInteger(SettingsKey::kPort));
      AfComPort1->SetComNumber(AfPortComboBox1->ComNumber());
    } else if (AfPortComboBox1->ComNumber() != 0) {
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
  const int tab = TabIndex();
  const std::pair<QFrame*, bool> pages[] = {{Panel1, tab == kServoTab && ServoConfLoaded},
                                            {Panel2, tab == kMiscTab && MiscConfLoaded},
                                            {Panel3, tab == kMonitorTab && AfComPort1->Connected()}};
  // A page that stays shown is not hidden on the way: hiding it would move
  // the focus out of the field the user is typing in (a reply arriving
  // meanwhile runs this rule too).
  for (const auto& [page, shown] : pages)
    if (!shown) page->hide();
  for (const auto& [page, shown] : pages)
    if (shown) page->show();
}

void TForm1::ShowStatus(const QString& text) {
  SetStatusText(text);
  m_noReplyShown = false;   // a newer text replaces a standing one
  Timer2->SetEnabled(true);   // a running period is not restarted
}

void TForm1::ShowNotice(const QString& text) {
  // The push goes out first, so that its "Changes Sended..." does not
  // replace the notice a moment later; the notice then gets a whole period,
  // however long the running one had left.
  PushPendingEdit();
  SetStatusText(text);
  m_noReplyShown = false;
  Timer2->SetEnabled(false);
  Timer2->SetEnabled(true);
}

void TForm1::Timer2Timer() {
  // The no-reply text is true until a reply comes: the period does not end it.
  if (!m_noReplyShown) SetStatusText(QString());
  Timer2->SetEnabled(false);
}

void TForm1::SetStatusText(const QString& text) {
  if (StatusBar1->text() == text) return;
  // The label announces its new text itself: its accessible name is the
  // text (it has no name of its own), and a name change is what screen
  // readers present for a status line.
  StatusBar1->setText(text);
}
