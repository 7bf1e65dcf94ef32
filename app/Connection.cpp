// Opening and closing the port, and the two connection settings.

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include "app/Unit1.h"
#include "platform/ErrorBox.h"
#include "platform/Settings.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/serial/TAfPortComboBox.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/RadioGroup.h"
#include "platform/Guarded.h"

void TForm1::Button1Click() {
  if (!AfComPort1->Connected()) {
    const int index = ComboBox[1]->ItemIndex();
    if (index >= 0 && index < SerialLine::kBaudRateCount) AfComPort1->SetBaudRate(SerialLine::kBaudRates[index]);
    AfComPort1->Open();   // an error ends the handler here; nothing else changes
    Button1->setText(QStringLiteral("Close"));
    ConnectionOpen = true;
    AfPortComboBox1->setEnabled(false);
    ComboBox[1]->setEnabled(false);
    Button2->setEnabled(true);
    ShowStatus(QStringLiteral("Port COM") + QString::number(AfComPort1->ComNumber()) +
               QStringLiteral(" Opened..."));
    Timer1->SetEnabled(true);
    ShowMonitorLiveness();
  } else {
    // The Close path follows however the motor stop ends: a line that takes
    // nothing more must not keep the port from closing.
    try {
      StopMotorTestOnTheLine();
    } catch (...) {
      CloseConnection();
      throw;
    }
    CloseConnection();
  }
}

void TForm1::StopMotorTestOnTheLine() {
  // Letting go of the line with a motor spinning would leave it spinning on
  // a controller without a watchdog of its own. Clearing "Enable" sends what
  // it always sends, (k, 1000) when the slider stood above and then the stop
  // request, on the port that is still open; the port then hands every byte
  // to the device before it closes. Before the pages exist (a signal in the
  // first frame) there is no motor test to stop.
  if (!PagesBuilt()) return;
  if (CheckBox[17]->isChecked()) {
    CheckBox[17]->setChecked(false);   // CheckBox17Click
    guard::RaisePending();   // the stop's own error, if its handler failed
  }
  // The stop may have been sent a moment before (Escape, the menu window's
  // close): it is drained all the same, or the close would discard it while
  // the device still holds it. A lost device has said so already.
  const bool undrained = m_motorFramesUndrained;
  m_motorFramesUndrained = false;
  if (!undrained || !AfComPort1->Connected()) return;
  // A stop the device did not take is said plainly: the close goes on, but
  // the user must know the motor may still be running.
  if (!AfComPort1->Drain()) throw MotorStopNotTaken();
}

void TForm1::CloseConnection() {
  ReplyWatch->stop();
  Timer1->SetEnabled(false);
  AfComPort1->Close();
  Button1->setText(QStringLiteral("Open"));
  ConnectionOpen = false;
  AfPortComboBox1->setEnabled(true);
  ComboBox[1]->setEnabled(true);
  Button2->setEnabled(false);
  Button3->setEnabled(false);
  RadioGroup1->setEnabled(false);
  ShowStatus(QStringLiteral("Port COM") + QString::number(AfComPort1->ComNumber()) +
             QStringLiteral(" Closed..."));
  ServoConfLoaded = 0;
  MiscConfLoaded = 0;
  ShowMonitorLiveness();
}

void TForm1::AfPortComboBox1Change() {
  // The port takes the number the picker shows before anything here can
  // fail, so a settings store that cannot be written never leaves the picker
  // showing one device while Open opens another.
  const int shown = AfPortComboBox1->ComNumber();
  if (shown != 0 && AfComPort1->ComNumber() != shown) {
    AfComPort1->Close();
    AfComPort1->SetComNumber(shown);
  }
  {
    SettingsKey key = SettingsKey::Open(true);
    key.WriteInteger(SettingsKey::kPort, static_cast<std::uint16_t>(AfPortComboBox1->ComNumber()));
  }
  AfComPort1->Close();
}

void TForm1::ComboBox1Change() {
  SettingsKey key = SettingsKey::Open(true);
  key.WriteInteger(SettingsKey::kSpeed, ComboBox[1]->ItemIndex());
}

void TForm1::AfComPort1DeviceLost(int comNumber) {
  // A pulled adapter would otherwise make every poll tick fail to write. The
  // port has closed itself; the window takes its closed state, and the user
  // hears of it once. (The system's error text is often stale here, so the
  // message names only the port.)
  if (ConnectionOpen) CloseConnection();
  m_motorFramesUndrained = false;   // they went with the device
  // Nothing can reach the device now; the motor test goes back to its
  // disabled state so that reopening never resumes a speed unasked. No stop
  // went out for a motor test that was running, and the box says so: a
  // controller powered on its own keeps the motor spinning.
  const bool motorTest = PagesBuilt() && CheckBox[17]->isChecked();
  if (motorTest) CheckBox[17]->setChecked(false);
  ErrorBox::Show(QStringLiteral("Lost the connection to COM%1: the device was removed or closed").arg(comNumber),
                 motorTest ? MotorsMayRun(QStringLiteral("The motor test was running and no stop could be sent."))
                           : QString());
}

void TForm1::PreselectPort(int comNumber) {
  AfPortComboBox1->FillList();
  AfPortComboBox1->SetComNumber(comNumber);
  AfComPort1->SetComNumber(AfPortComboBox1->ComNumber());
}

void TForm1::ReplyWatchTimeout() {
  // A wrong port or baud rate otherwise looks as if nothing happened. The
  // text stands until a verified reply (ReplyAnswered) or Close.
  ShowStatus(QStringLiteral("No reply from COM%1 at %2 baud").arg(AfComPort1->ComNumber()).arg(AfComPort1->BaudRate()));
  m_noReplyShown = true;
}

void TForm1::ReplyAnswered() {
  ReplyWatch->stop();
  if (!m_noReplyShown) return;
  m_noReplyShown = false;
  SetStatusText(QString());
}
