// Writing request frames, parsing received bytes, applying verified replies,
// and the poll tick.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>

#include "app/Unit1.h"
#include "platform/Error.h"
#include "platform/ScopeExit.h"
#include "platform/Timer.h"
#include "platform/serial/SerialLine.h"
#include "platform/Guarded.h"

namespace {

// The requests a poll tick sends, in their order: the page each serves and,
// on that page, whether the motor test must be running for it. A reply to
// any of them counts as an answer to the tick (IsPollReply).
enum class During { Always, NoMotorTest, MotorTest };
struct Polled {
  int tab;
  During during;
  std::uint8_t command;
};
constexpr Polled kPolled[] = {
    {TForm1::kMiscTab, During::Always, cmdAnalog},
    {TForm1::kMonitorTab, During::NoMotorTest, cmdServoOutputs},
    {TForm1::kMonitorTab, During::NoMotorTest, cmdRcChannels},
    {TForm1::kMonitorTab, During::MotorTest, cmdRawSensors},
    {TForm1::kMonitorTab, During::Always, cmdMotorOutputs},
};

bool pollsOn(int tab) {
  for (const Polled& p : kPolled)
    if (p.tab == tab) return true;
  return false;
}

}  // namespace

void TForm1::SendFrame(std::uint8_t command, std::uint8_t size, const std::uint8_t* payload) {
  // A handler of this chain failed inside a control's signal: the chain has
  // ended, and nothing more of it goes to the controller.
  guard::RaisePending();
  // One write for the whole frame; it queues byte by byte as far as the
  // transmit queue takes them, and a full queue raises its error at the
  // first byte that does not fit.
  std::uint8_t frame[proto::kMaxFrameSize];
  const std::size_t n = proto::writeFrame(frame, proto::kRequest, command, size, payload);
  try {
    AfComPort1->Write(frame, n);
  } catch (const TrimdeckError&) {
    // A line that has stopped taking data shows one error box for the whole
    // spell; the status line says so on every failed write, so it stays in
    // view while the ticks keep failing.
    if (AfComPort1->Stuck())
      ShowStatus(QStringLiteral("Line stuck: COM%1 is not taking data").arg(AfComPort1->ComNumber()));
    throw;
  }
}

bool TForm1::ReceiveByte(std::uint8_t b) {
  if (Rx.Feed(b) != ReplyParser::Fed::Verified) return false;
  HandleReply();
  return true;
}

void TForm1::AfComPort1DataRecived(int) {
  if (AfComPort1->InCount() > 0) BytesReceivedAt.start();
  // Drains the receive queue byte by byte; each verified reply is applied
  // before the next byte is read. A long stream is taken in slices: after
  // kReceiveSliceMs the rest stays queued, in order, for the next turn of the
  // event loop, so the window repaints and answers clicks in between.
  QElapsedTimer slice;
  slice.start();
  while (AfComPort1->InCount() > 0) {
    if (slice.elapsed() >= kReceiveSliceMs) {
      QMetaObject::invokeMethod(this, [this] { AfComPort1DataRecived(AfComPort1->InCount()); }, Qt::QueuedConnection);
      return;
    }
    ReceiveByte(AfComPort1->ReadChar());
  }
}

void TForm1::HandleReply() {
  EnsurePages();
  ReplyAnswered();   // the controller answers
  Timer1->SetEnabled(false);
  Updating = 1;
  // However a case ends, even by an error, edits and polling resume.
  const ScopeExit resume([this] {
    Updating = 0;
    Timer1->SetEnabled(true);
  });

  if (IsPollReply(Rx.RxCommand)) {
    if (PollsUnanswered > 0) --PollsUnanswered;
    PollReplyFrame[Rx.RxCommand] = static_cast<std::uint16_t>(proto::kFrameOverhead + Rx.RxSize);
  }

  // Nine separate tests, in this order; at most one matches.
  if (Rx.RxCommand == cmdServoConf) ApplyServoConfReply();
  if (Rx.RxCommand == cmdMiscConf) ApplyMiscConfReply();
  if (Rx.RxCommand == cmdAnalog) ApplyAnalogReply();
  if (Rx.RxCommand == cmdServoOutputs) ShowValueRows(ServoVal, ServoBar, proto::kServoOutputCount);
  if (Rx.RxCommand == cmdMotorOutputs) ShowValueRows(MotorVal, MotorBar, proto::kMotorCount);
  if (Rx.RxCommand == cmdRcChannels) ShowValueRows(RcVal, RcBar, proto::kRcChannelCount);
  if (Rx.RxCommand == cmdRawSensors) ShowNoiseLevels();
  if (Rx.RxCommand == cmdStatus) ApplyStatusReply();
  if (Rx.RxCommand == cmdEepromWrite) ApplyEepromReply();
  emit ReplyHandled(Rx.RxCommand);
}

void TForm1::Timer1Timer() {
  EnsurePages();
  const bool motorTest = CheckBox[17]->isChecked();
  const int tab = TabIndex();
  Timer1->SetInterval(motorTest && tab == kMonitorTab ? 20 : 100);

  const bool open = AfComPort1->Connected();
  const bool poll = open && ChangeCountdown == 0 && pollsOn(tab) && !RepliesOnTheWay();
  if (poll) {
    PollsUnanswered = 0;
    PollsSentAt.start();
    std::uint8_t sent[std::size(kPolled)];
    for (const Polled& p : kPolled) {
      if (p.tab != tab || p.during == (motorTest ? During::NoMotorTest : During::MotorTest)) continue;
      SendFrame(p.command);
      sent[PollsUnanswered++] = p.command;
    }
    ExpectReplies(sent, PollsUnanswered);
  }

  if (ChangeCountdown > 0) {
    --ChangeCountdown;
    if (ChangeCountdown == 0 && AfComPort1->Connected()) PushShownPage();
  }
}

bool TForm1::PushPendingEdit() {
  if (ChangeCountdown == 0 || !AfComPort1->Connected()) return false;
  ChangeCountdown = 0;
  return PushShownPage();
}

bool TForm1::PushShownPage() {
  if (TabIndex() == kServoTab && ServoConfLoaded) {
    SendFrame(cmdSetServoConf, proto::kServoConfSize, ServoConf);
    ShowStatus(QStringLiteral("Changes Sended..."));
    return true;
  }
  if (TabIndex() == kMiscTab && MiscConfLoaded) {
    SendFrame(cmdSetMiscConf, proto::kMiscConfSize, MiscConf);
    SendFrame(cmdSetMiscConfB, proto::kMiscConfSize, MiscConf);
    ShowStatus(QStringLiteral("Changes Sended..."));
    return true;
  }
  return false;
}

void TForm1::ExpectReplies(const std::uint8_t* commands, int count) {
  // The replies come as the last ones did, so the port need not watch the
  // line byte by byte while they are on the wire. The first of them starts
  // once the first request has gone out. The port waits at most half an
  // interval: a tick judges by the bytes of the half interval before it
  // whether replies are still on the way, and those it must see as they come.
  int sizes[std::size(kPolled)];
  if (count <= 0 || count > int(std::size(kPolled))) return;
  for (int i = 0; i < count; ++i) {
    sizes[i] = PollReplyFrame[commands[i]];
    if (sizes[i] == 0) return;   // not known yet
  }
  AfComPort1->Expect(int(proto::kFrameOverhead), sizes, count, Timer1->Interval() / 2);
}

bool TForm1::IsPollReply(std::uint8_t command) {
  for (const Polled& p : kPolled)
    if (p.command == command) return true;
  return false;
}

bool TForm1::RepliesOnTheWay() const {
  // Each reply restarts the timer, so on a slow line (9600 baud, the motor
  // test's 20 ms) a tick can come between two replies of the previous tick.
  // Asking again then would queue requests faster than the line answers
  // them, and the page would show ever older values. So a tick waits while
  // the last polls are unanswered and their replies are still coming in.
  // A lost reply leaves the line quiet and holds nothing back; three
  // intervals end any wait.
  if (PollsUnanswered == 0 || !PollsSentAt.isValid()) return false;
  const int interval = Timer1->Interval();
  if (PollsSentAt.hasExpired(3 * interval)) return false;
  const bool lineBusy = AfComPort1->InCount() > 0 ||
                        (BytesReceivedAt.isValid() && !BytesReceivedAt.hasExpired(interval / 2));
  return lineBusy;
}
