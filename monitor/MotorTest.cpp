// The motor test: one motor at a time, at the slider's value, never above the
// controller's maximum throttle; clearing "Enable" stops the motors.

#include <QCheckBox>
#include <QLabel>

#include "app/Unit1.h"
#include "platform/Guarded.h"
#include "platform/serial/SerialLine.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/TrackBar.h"

void TForm1::SendMotorTest(int motor, int value) {
  const auto payload = proto::motorTestPayload(motor, value);
  SendFrame(cmdMotorTest, proto::kMotorTestSize, payload.data());
  m_motorFramesUndrained = true;
}

void TForm1::TrackBar1Change() {
  // Pulling the slider back raises its change event again, nested; that run
  // finds the position within the limit (or at the slider's minimum) and
  // goes no deeper.
  if (static_cast<int>(MaxThrottle) < TrackBar1->Position()) TrackBar1->SetPosition(MaxThrottle);
  Label[44]->setText(QString::number(TrackBar1->Position()));
  if (ComboBox[10]->ItemIndex() >= 0 && AfComPort1->Connected())
    SendMotorTest(ComboBox[10]->ItemIndex() + 1, TrackBar1->Position());
}

void TForm1::ComboBox10Change() {
  TrackBar1->SetPosition(TrackBar1->Min());
  TrackBar1Change();
}

void TForm1::MotorBarMouseDown(int k) {
  if (!CheckBox[17]->isChecked()) return;
  ComboBox[10]->SetItemIndex(k - 1);
  TrackBar1->SetPosition(TrackBar1->Min());
}

QString TForm1::MotorsMayRun(const QString& why) {
  return why + QStringLiteral(" Unplug the battery or the controller to be sure the motors have stopped.");
}

TrimdeckError TForm1::MotorStopNotTaken() const {
  return TrimdeckError(QStringLiteral("The motor stop may not have reached COM%1").arg(AfComPort1->ComNumber()),
                       MotorsMayRun(QStringLiteral("The line did not take it in time.")));
}

void TForm1::CheckBox17Click() {
  const bool enabled = CheckBox[17]->isChecked();
  ComboBox[10]->setEnabled(enabled);
  TrackBar1->setEnabled(enabled);
  // A stop the line did not take is said plainly, whichever of its frames
  // failed (the slider's (k, 1000) or the stop itself): the line's own error
  // does not say that a motor may still run, and within a stuck spell that
  // was reported already it says nothing at all.
  const bool stopping = AfComPort1->Connected() && !enabled;
  try {
    TrackBar1->SetPosition(TrackBar1->Min());
    ComboBox[10]->SetItemIndex(-1);
    ComboBox[10]->SetText(QStringLiteral("None"));
    if (stopping) SendMotorTest(0, 0);
  } catch (const TrimdeckError&) {
    if (!stopping) throw;
    guard::DropPending();
    m_motorFramesUndrained = false;   // the user is told; a close need not wait for them
    throw MotorStopNotTaken();
  }
  ShowMonitorLiveness();
}

void TForm1::EscapeStop() {
  if (!PagesBuilt() || !AfComPort1->Connected() || !CheckBox[17]->isChecked()) return;
  CheckBox[17]->setChecked(false);   // CheckBox17Click
}
