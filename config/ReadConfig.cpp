// Reading the configuration, switching profiles, writing the EEPROM, and the
// status and EEPROM replies.

#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include "app/Unit1.h"
#include "platform/ScopeExit.h"
#include "platform/widgets/RadioGroup.h"

void TForm1::SendReadSequence() {
  SendFrame(cmdStatus);
  SendFrame(cmdServoConf);
  SendFrame(cmdMiscConf);
}

void TForm1::Button2Click() {
  ReplySwitchArmed = true;
  // An edit still counting down goes out first: the read would replace it
  // on the page, and the countdown's push then sent the values just read.
  PushPendingEdit();
  SendReadSequence();
  Button3->setEnabled(true);
  ReplyWatch->start();   // any verified reply within 1 s stops it
}

void TForm1::Pause(int ms) {
  if (PauseHook) return PauseHook(ms);
  QThread::msleep(static_cast<unsigned long>(ms));
}

void TForm1::RadioGroup1Click() {
  const int index = RadioGroup1->ItemIndex();
  if (index < 0 || index >= proto::kProfileCount) return;
  // A status reply that moved the selection answers with a switch once per
  // user action; after that a controller that keeps reporting another
  // profile only moves the selection, with no frame and no pause.
  // The request has a buffer of its own: the payload buffer belongs to the
  // reply that may be half received.
  const std::uint8_t profile[1] = {static_cast<std::uint8_t>(index)};
  if (InStatusReply) {
    if (!ReplySwitchArmed) return;
    ReplySwitchArmed = false;
    SendFrame(cmdSelectProfile, 1, profile);
  } else {
    ReplySwitchArmed = true;
    try {
      // An edit still counting down belongs to the profile it was made on:
      // it goes there before the switch.
      PushPendingEdit();
      SendFrame(cmdSelectProfile, 1, profile);
    } catch (...) {
      // The controller stays where it was, and so does the selection (put
      // back quietly: going back asks for no switch).
      const QSignalBlocker quiet(RadioGroup1);
      RadioGroup1->SetItemIndex(m_selectedProfile);
      throw;
    }
  }
  m_selectedProfile = index;
  // Give the controller time to switch before asking it again. The pause
  // blocks: received bytes wait in the port's queue.
  Pause(50);
  SendReadSequence();
  ReplyWatch->start();
}

void TForm1::Button3Click() {
  // The write stores what the page shows, an edit still counting down too.
  PushPendingEdit();
  SendFrame(cmdEepromWrite);
  ShowStatus(QStringLiteral("Writing to EEPROM..."));
}

void TForm1::ApplyStatusReply() {
  int p = proto::statusProfile(Rx.RxPayload);
  if (p > 2) p = 0;
  RadioGroup1->setEnabled(true);
  // A different selection raises the group's selection event, which runs
  // RadioGroup1Click here, inside the reply.
  InStatusReply = true;
  const ScopeExit done([this] { InStatusReply = false; });
  m_selectedProfile = p;   // the controller's, whatever its switch then meets
  RadioGroup1->SetItemIndex(p);
}

void TForm1::ApplyEepromReply() { ShowStatus(QStringLiteral("EEPROM UPDATED !")); }
