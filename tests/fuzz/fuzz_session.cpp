// A whole session of the window, driven by the input: one window with its
// port open on an in-memory line, and an interleaving of reply bytes, the
// user's actions (edits on the servo and misc pages, tab changes, the motor
// test, Escape, Open and Close, Read Config, EEPROM write, profiles), poll and status
// ticks, time passing, and a far end that stops taking data. The blocking
// pause of a profile switch passes on this harness's clock instead.
//
// After every step it checks what must always hold, and traps on a breach:
// - the bytes on the line are whole request frames: a command the window
//   sends, with that command's payload size and a checksum that verifies (a
//   full transmit queue may cut the last frame of the step that met it);
// - the second misc push follows the first with the same bytes;
// - every motor-test frame carries the guard pair and is either the stop
//   (0, 0) or motor 1..8 at 1000 up to the throttle limit (the maximum
//   throttle, at most 2000, at least 1000), the latter only with "Enable"
//   ticked;
// - clearing "Enable" with the port open sends the stop last;
// - any Escape while "Enable" is ticked on an open port clears it, and the
//   stop follows within the same event;
// - Close with the motor test on has sent the stop;
// - the monitor rows show the values of the last verified reply of their
//   kind, as a reply reader of this file's own finds them;
// - Updating is clear; the poll timer runs, Button1 reads "Close" and the
//   window holds the connection open exactly while the port is open;
// - a write error is shown only for a line whose queue is full, once per
//   stuck spell, and the status line then names the stuck line.
//
// The input is a list of steps: one byte picks the step, the bytes after it
// are its arguments (zero once the input is used up).

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "platform/Application.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/MaskEdit.h"
#include "platform/widgets/ProgressBar.h"
#include "platform/widgets/RadioGroup.h"
#include "platform/widgets/SpinButton.h"
#include "platform/widgets/TrackBar.h"
#include "proto/Protocol.h"
#include "tests/fixtures/MemoryLine.h"
#include "tests/fuzz/ReplyReader.h"

namespace {

[[noreturn]] void breach(const char* what) {
  std::fprintf(stderr, "fuzz_session: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}
#define EXPECT(cond)        \
  do {                      \
    if (!(cond)) breach(#cond); \
  } while (0)

std::vector<QString>& boxes() {
  static std::vector<QString> b;
  return b;
}

// ---- the input ----------------------------------------------------------------------

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_at < m_size; }
  std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  int Word() {
    const int lo = Byte();
    return lo | (Byte() << 8);
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// ---- what the window wrote ----------------------------------------------------------

struct Request {
  std::uint8_t command = 0;
  std::vector<std::uint8_t> payload;
};

// The payload size of each request the window sends; -1: not one of them.
int requestSize(std::uint8_t command) {
  switch (command) {
    case cmdStatus:
    case cmdRawSensors:
    case cmdServoOutputs:
    case cmdMotorOutputs:
    case cmdRcChannels:
    case cmdAnalog:
    case cmdMiscConf:
    case cmdServoConf:
    case cmdEepromWrite: return 0;
    case cmdSelectProfile: return 1;
    case cmdMotorTest: return 5;
    case cmdSetMiscConf:
    case cmdSetMiscConfB: return 22;
    case cmdSetServoConf: return 56;
    default: return -1;
  }
}

// Splits the bytes of one step into request frames, checking each. A frame
// cut short is allowed only at the end and only when `mayBeCut`.
std::vector<Request> splitRequests(const QByteArray& bytes, bool mayBeCut) {
  std::vector<Request> out;
  const auto at = [&](qsizetype i) { return static_cast<std::uint8_t>(bytes[i]); };
  qsizetype i = 0;
  while (i < bytes.size()) {
    const qsizetype left = bytes.size() - i;
    const std::uint8_t head[3] = {0x24, 0x4B, 0x3C};
    for (qsizetype k = 0; k < std::min<qsizetype>(left, 3); ++k) EXPECT(at(i + k) == head[k]);
    const int size = left > 3 ? at(i + 3) : -1;
    if (left > 4) EXPECT(requestSize(at(i + 4)) == size);
    if (left < 6 || left < 6 + size) {
      EXPECT(mayBeCut);
      break;
    }
    Request r;
    r.command = at(i + 4);
    std::uint8_t sum = std::uint8_t(size) ^ r.command;
    for (int k = 0; k < size; ++k) {
      r.payload.push_back(at(i + 5 + k));
      sum ^= at(i + 5 + k);
    }
    EXPECT(at(i + 5 + size) == sum);
    out.push_back(std::move(r));
    i += 6 + size;
  }
  return out;
}

// ---- what the window read -------------------------------------------------------------

// The in-memory line, also keeping every byte the window read and whether a
// write found the transmit queue full.
class RecordingLine : public MemoryLine {
 public:
  std::uint8_t ReadChar() override {
    const std::uint8_t b = MemoryLine::ReadChar();
    read.push_back(b);
    return b;
  }
  std::vector<std::uint8_t> read;
  mutable bool metFull = false;

 protected:
  int TransmitFree() const override {
    const int free = MemoryLine::TransmitFree();
    if (free < 1) metFull = true;
    return free;
  }
};

// ---- the session ------------------------------------------------------------------------

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr int kStatusClearMs = 2000;
constexpr int kMaxTicksPerStep = 200;
constexpr int kSteps = 22;

class Session;
Session* current = nullptr;

class Session {
 public:
  Session() {
    current = this;
    line = new RecordingLine;
    f.InstallPort(line);
    Step([this] { f.Button1Click(); });
  }
  ~Session() { current = nullptr; }

  void Run(Input& in) {
    static constexpr const char* kNames[kSteps] = {
        "reply",      "raw bytes",  "tick",        "elapse",      "tab",        "servo edit", "servo spin",
        "servo mid",  "servo box",  "misc edit",   "misc spin",   "mask keys",  "enable",     "pick motor",
        "slide",      "motor bar",  "open/close",  "read config", "eeprom",     "profile",    "line",
        "escape"};
    const std::uint8_t op = in.Byte() % kSteps;
    Run(op, in);
    // FUZZ_SESSION_TRACE=1 tells what an input does, step by step.
    if (m_trace)
      std::fprintf(stderr, "%-12s t=%lld tab=%d open=%d enable=%d motor=%d slider=%d max=%d status='%s' boxes=%zu\n",
                   kNames[op], static_cast<long long>(m_now), f.TabIndex(), int(line->Connected()),
                   int(f.CheckBox[17]->isChecked()), f.ComboBox[10]->ItemIndex() + 1, f.TrackBar1->Position(),
                   int(f.MaxThrottle), qPrintable(f.StatusBar1->text()), boxes().size());
  }

  void Run(std::uint8_t op, Input& in) {
    switch (op) {
      case 0: Reply(in); break;
      case 1: RawBytes(in); break;
      case 2: NextTick(); break;
      case 3: Elapse(in.Byte() * 10); break;
      case 4: Step([&] { f.TabControl1->SetTabIndex(in.Byte() % 3); }); break;
      case 5: ServoEdit(in); break;
      case 6: ServoSpin(in); break;
      case 7: ServoMidpoint(in); break;
      case 8: ServoBox(in); break;
      case 9: MiscEdit(in); break;
      case 10: MiscSpin(in); break;
      case 11: MaskKeys(in); break;
      case 12: MotorEnable(); break;
      case 13: MotorPick(in); break;
      case 14: MotorSlide(in); break;
      case 15: MotorBar(in); break;
      case 16:
        m_userClose = line->Connected();
        Click(f.Button1);
        m_userClose = false;
        break;
      case 17: Click(f.Button2); break;
      case 18: Click(f.Button3); break;
      case 19: Profile(in); break;
      case 20: LineTrouble(in); break;
      case 21: Escape(in); break;
    }
  }

  // The pause of a profile switch: time passes, nothing else runs.
  void Pause(int ms) { m_now += ms; }

 private:
  // ---- the steps ----

  void Reply(Input& in) {
    static constexpr std::uint8_t kCommands[] = {cmdStatus,    cmdRawSensors, cmdServoOutputs,
                                                 cmdMotorOutputs, cmdRcChannels, cmdAnalog,
                                                 cmdMiscConf,  cmdServoConf,  cmdEepromWrite};
    static constexpr int kSizes[] = {11, 18, 16, 16, 28, 5, 22, 56, 0};
    const std::uint8_t pick = in.Byte();
    const std::size_t which = pick % (std::size(kCommands) + 1);
    const std::uint8_t command = which < std::size(kCommands) ? kCommands[which] : in.Byte();
    const std::uint8_t sizeByte = in.Byte();
    const int size = (sizeByte & 0x80) || which >= std::size(kCommands) ? sizeByte & 0x7F : kSizes[which];
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(size));
    for (auto& b : payload) b = in.Byte();
    const auto frame = proto::buildFrame(proto::kReply, command, payload);
    QByteArray bytes(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
    // Delivered whole or in two pieces.
    const qsizetype cut = (pick >> 4) % (bytes.size() + 1);
    if (cut > 0 && cut < bytes.size()) {
      Step([&] { line->Receive(bytes.left(cut)); });
      Step([&] { line->Receive(bytes.mid(cut)); });
    } else {
      Step([&] { line->Receive(bytes); });
    }
  }

  void RawBytes(Input& in) {
    QByteArray bytes;
    for (int n = in.Byte() % 48; n > 0; --n) bytes.append(char(in.Byte()));
    if (bytes.isEmpty())   // the port's repeat announcement of unread bytes
      Step([&] {
        if (line->InCount() > 0) emit line->DataRecived(line->InCount());
      });
    else
      Step([&] { line->Receive(bytes); });
  }

  void ServoEdit(Input& in) {
    if (f.Panel1->isHidden()) return;
    QLineEdit* e = f.Edit[1 + in.Byte() % 24];
    const QString text = Text(in);
    Step([&] { e->setText(text); });
  }

  void ServoSpin(Input& in) {
    if (f.Panel1->isHidden()) return;
    SpinButton* s = f.UpDown[1 + in.Byte() % 32];
    const bool up = in.Byte() & 1;
    Step([&] { s->StepBy(up ? s->Increment() : -s->Increment()); });
  }

  void ServoMidpoint(Input& in) {
    if (f.Panel1->isHidden()) return;
    TComboBox* c = f.ComboBox[2 + in.Byte() % 8];
    const std::uint8_t how = in.Byte();
    if (how & 1) {
      const int item = (how >> 1) % c->count();
      Step([&] {
        c->setCurrentIndex(item);
        emit c->activated(item);
      });
    } else {
      const QString text = Text(in);
      Step([&] {
        c->lineEdit()->setText(text);
        emit c->lineEdit()->textEdited(text);
      });
    }
  }

  void ServoBox(Input& in) {
    if (f.Panel1->isHidden()) return;
    QCheckBox* b = f.CheckBox[1 + in.Byte() % 16];
    if (!b->isHidden()) Click(b);
  }

  void MiscEdit(Input& in) {
    if (f.Panel2->isHidden()) return;
    static constexpr int kEdits[] = {30, 26, 31, 27};
    QLineEdit* e = f.Edit[kEdits[in.Byte() % 4]];
    const QString text = Text(in);
    Step([&] { e->setText(text); });
  }

  void MiscSpin(Input& in) {
    if (f.Panel2->isHidden()) return;
    static constexpr int kSpins[] = {33, 41, 35, 34, 40, 36, 37, 38, 39};
    SpinButton* s = f.UpDown[kSpins[in.Byte() % 9]];
    const bool up = in.Byte() & 1;
    Step([&] { s->StepBy(up ? s->Increment() : -s->Increment()); });
  }

  // Keys into a masked field of the misc page, then maybe leaving it.
  void MaskKeys(Input& in) {
    if (f.Panel2->isHidden()) return;
    static constexpr int kFields[] = {1, 2, 3, 4, 6};
    static constexpr int kKeys[] = {Qt::Key_0, Qt::Key_1, Qt::Key_2, Qt::Key_5, Qt::Key_9,
                                    Qt::Key_Period, Qt::Key_Space, Qt::Key_Backspace, Qt::Key_Up,
                                    Qt::Key_Down, Qt::Key_Escape, Qt::Key_Minus};
    TMaskEdit* m = f.MaskEdit[kFields[in.Byte() % 5]];
    const std::uint8_t n = in.Byte();
    for (int i = 0; i < (n & 7); ++i) {
      const int key = kKeys[in.Byte() % std::size(kKeys)];
      QString text;
      if (key >= Qt::Key_0 && key <= Qt::Key_9) text = QChar(u'0' + (key - Qt::Key_0));
      if (key == Qt::Key_Period) text = QStringLiteral(".");
      if (key == Qt::Key_Space) text = QStringLiteral(" ");
      if (key == Qt::Key_Minus) text = QStringLiteral("-");
      Step([&] { Key(m, key, text); });
    }
    if (n & 8) Step([&] { m->SimulateExit(); });
  }

  // Escape pressed on one of the window's controls, shown or not.
  void Escape(Input& in) {
    QWidget* const targets[] = {&f,          f.TabControl1->Tabs(), f.Button1,     f.Button2,
                                f.Edit[1 + in.Byte() % 24],         f.MaskEdit[2], f.MaskEdit[1],
                                f.ComboBox[10], f.CheckBox[17],     f.TrackBar1,   f.ComboBox[2]->lineEdit()};
    QWidget* target = targets[in.Byte() % std::size(targets)];
    Step([&] { Key(target, Qt::Key_Escape, QString()); });
  }

  // One key pressed and released on a control, through the application as
  // the toolkit delivers it (its event filters see it).
  void Key(QWidget* w, int key, const QString& text) {
    if (key == Qt::Key_Escape) m_escape = true;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
  }

  bool MonitorShown() const { return !f.Panel3->isHidden(); }

  void MotorEnable() {
    if (MonitorShown()) Click(f.CheckBox[17]);
  }

  void MotorPick(Input& in) {
    const int item = in.Byte() % 8;
    if (!MonitorShown() || !f.ComboBox[10]->isEnabled()) return;
    Step([&] {
      f.ComboBox[10]->setCurrentIndex(item);
      emit f.ComboBox[10]->activated(item);
    });
  }

  void MotorSlide(Input& in) {
    static constexpr QAbstractSlider::SliderAction kActions[] = {
        QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderSingleStepSub,
        QAbstractSlider::SliderPageStepAdd,   QAbstractSlider::SliderPageStepSub,
        QAbstractSlider::SliderToMinimum,     QAbstractSlider::SliderToMaximum};
    const std::uint8_t how = in.Byte();
    const int to = 900 + in.Word() % 1201;
    if (!MonitorShown() || !f.TrackBar1->isEnabled()) return;
    if (how & 1)
      Step([&] { f.TrackBar1->triggerAction(kActions[(how >> 1) % std::size(kActions)]); });
    else
      Step([&] { f.TrackBar1->setSliderPosition(to); });   // as a drag does
  }

  void MotorBar(Input& in) {
    const std::uint8_t how = in.Byte();
    if (!MonitorShown()) return;
    Step([&] { emit f.MotorBar[1 + how % 8]->MouseDown(how & 8 ? Qt::RightButton : Qt::LeftButton); });
  }

  void Profile(Input& in) {
    const int item = in.Byte() % 3;
    if (!f.RadioGroup1->isEnabled()) return;
    Click(f.RadioGroup1->Item(item));
  }

  // The far end stops reading (nothing more fits the queue), reads again
  // (the queue empties), or goes away.
  void LineTrouble(Input& in) {
    const std::uint8_t how = in.Byte() % 3;
    Step([&] {
      if (how == 0) line->StallLine(0);
      if (how == 1) line->StallLine(-1);
      if (how == 2) line->LoseDevice();
    });
  }

  void Click(QAbstractButton* b) {
    if (b->isEnabled()) Step([b] { b->click(); });
  }

  static QString Text(Input& in) {
    static constexpr char kChars[] = "0123456789-+. 0123";
    QString t;
    for (int n = in.Byte() % 7; n > 0; --n) t += QLatin1Char(kChars[in.Byte() % (sizeof kChars - 1)]);
    return t;
  }

  // ---- time ----

  std::int64_t Due1() const { return f.Timer1->Enabled() ? m_t1From + f.Timer1->Interval() : kNever; }
  std::int64_t Due2() const { return f.Timer2->Enabled() ? m_t2From + kStatusClearMs : kNever; }

  // The timer events of the next `ms` milliseconds, in their order.
  void Elapse(int ms) {
    const std::int64_t until = m_now + ms;
    for (int n = 0; n < kMaxTicksPerStep; ++n) {
      const std::int64_t due = std::min(Due1(), Due2());
      if (due > until) break;
      m_now = std::max(m_now, due);
      if (due == Due1()) Tick1();
      else Step([this] { f.Timer2Timer(); });
    }
    m_now = std::max(m_now, until);
  }

  void NextTick() {
    if (!f.Timer1->Enabled()) return;
    m_now = std::max(m_now, Due1());
    Tick1();
  }

  void Tick1() {
    Step([this] { f.Timer1Timer(); });
    m_t1From = m_now;   // the next period starts at this tick
  }

  // After each step: the periods that the step started.
  void Observe(bool replied) {
    const bool on1 = f.Timer1->Enabled();
    if (on1 && (!m_t1On || replied || f.Timer1->Interval() != m_t1Interval)) m_t1From = m_now;
    m_t1On = on1;
    m_t1Interval = f.Timer1->Interval();
    const bool on2 = f.Timer2->Enabled();
    if (on2 && !m_t2On) m_t2From = m_now;
    m_t2On = on2;
  }

  // ---- one step and its checks ----

  template <class Action>
  void Step(Action&& action) {
    const bool openBefore = line->Connected();
    const bool enabledBefore = f.CheckBox[17]->isChecked();
    const int limitBefore = Limit();
    const std::size_t boxesBefore = boxes().size();
    line->metFull = false;
    m_escape = false;

    ErrorBox::Run(action);

    const bool metFull = line->metFull;
    const bool open = line->Connected();
    const std::vector<Request> sent = splitRequests(line->TakeWritten(), metFull);
    const bool replied = ReadReplies();

    EXPECT(f.Updating == 0);
    EXPECT(f.Timer1->Enabled() == open);
    EXPECT(f.ConnectionOpen == open);
    EXPECT(f.Button1->text() == (open ? QLatin1String("Close") : QLatin1String("Open")));

    // Requests.
    const int limit = std::max(limitBefore, Limit());
    const Request* lastMotor = nullptr;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const Request& r = sent[i];
      if (r.command == cmdSelectProfile) EXPECT(r.payload[0] < 3);
      if (r.command == cmdSetMiscConf) {
        if (i + 1 < sent.size()) {
          EXPECT(sent[i + 1].command == cmdSetMiscConfB);
          EXPECT(sent[i + 1].payload == r.payload);
        } else {
          EXPECT(metFull);
        }
      }
      if (r.command == cmdSetMiscConfB) EXPECT(i > 0 && sent[i - 1].command == cmdSetMiscConf);
      if (r.command != cmdMotorTest) continue;
      lastMotor = &r;
      EXPECT(r.payload[0] == proto::kMotorTestGuard1 && r.payload[1] == proto::kMotorTestGuard2);
      const int motor = r.payload[2];
      const int value = r.payload[3] | (r.payload[4] << 8);
      if (motor == 0) {
        EXPECT(value == 0);
      } else {
        EXPECT(motor <= 8);
        EXPECT(enabledBefore);
        EXPECT(value >= 1000 && value <= limit);
      }
    }
    const auto isStop = [](const Request* r) { return r && r->payload[2] == 0; };
    if (enabledBefore && !f.CheckBox[17]->isChecked() && openBefore && open && !metFull) EXPECT(isStop(lastMotor));
    if (m_userClose && !open && enabledBefore && !metFull) EXPECT(isStop(lastMotor));
    if (m_escape && enabledBefore && openBefore && open) {
      EXPECT(!f.CheckBox[17]->isChecked());
      if (!metFull) EXPECT(isStop(lastMotor));
    }

    // Error boxes for a full queue: one per stuck spell.
    for (std::size_t i = boxesBefore; i < boxes().size(); ++i) {
      if (!boxes()[i].startsWith(QLatin1String("Write data error"))) continue;
      EXPECT(metFull);
      EXPECT(m_spellBoxes == 0);
      ++m_spellBoxes;
    }
    if (metFull && open) {
      EXPECT(line->Stuck());
      EXPECT(f.StatusBar1->text() == QLatin1String("Line stuck: COM1 is not taking data"));
    }
    if (line->Queued() == 0) m_spellBoxes = 0;

    CheckMonitor();
    Observe(replied);
  }

  int Limit() const { return std::max(1000, std::min<int>(f.MaxThrottle, 2000)); }

  // Reads what the window read; true when a reply verified.
  bool ReadReplies() {
    bool replied = false;
    for (std::uint8_t b : line->read) {
      if (!m_reader.Feed(b)) continue;
      replied = true;
      const std::uint8_t c = m_reader.command;
      for (int k = 0; k < 3; ++k)
        if (c == kRowCommands[k]) {
          m_last[k] = m_reader.payload;
          m_seen[k] = true;
        }
      if (c == cmdServoOutputs) m_servoBarsFromOutputs = true;
      if (c == cmdServoConf) m_servoBarsFromOutputs = false;   // the bars take the configured ranges
    }
    line->read.clear();
    return replied;
  }

  void CheckMonitor() const {
    const std::array<QLabel* const*, 3> labels = {f.ServoVal.data(), f.MotorVal.data(), f.RcVal.data()};
    const std::array<TProgressBar* const*, 3> bars = {f.ServoBar.data(), f.MotorBar.data(), f.RcBar.data()};
    static constexpr int kRows[3] = {8, 8, 14};
    for (int k = 0; k < 3; ++k) {
      if (!m_seen[k]) continue;
      for (int i = 1; i <= kRows[k]; ++i) {
        const int v = m_last[k][2 * (i - 1)] | (m_last[k][2 * (i - 1) + 1] << 8);
        EXPECT(labels[k][i]->text() == (v == 0 ? QStringLiteral("OFF") : QString::number(v)));
        if (k == 0 && !m_servoBarsFromOutputs) continue;
        const TProgressBar* b = bars[k][i];
        EXPECT(b->Position() == std::clamp(v, b->Min(), b->Max()));
      }
    }
  }

  static constexpr std::uint8_t kRowCommands[3] = {cmdServoOutputs, cmdMotorOutputs, cmdRcChannels};

  TForm1 f;
  RecordingLine* line = nullptr;   // owned by the window
  ReplyReader m_reader;
  std::array<std::array<std::uint8_t, 256>, 3> m_last{};
  std::array<bool, 3> m_seen{};
  bool m_servoBarsFromOutputs = false;
  int m_spellBoxes = 0;
  bool m_userClose = false;   // the step is the user's Close
  bool m_escape = false;      // the step pressed Escape
  const bool m_trace = qEnvironmentVariableIsSet("FUZZ_SESSION_TRACE");

  std::int64_t m_now = 0;
  std::int64_t m_t1From = 0, m_t2From = 0;
  bool m_t1On = false, m_t2On = false;
  int m_t1Interval = 100;
};

void setUp() {
  static int argc = 1;
  static char name[] = "fuzz_session";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TRIMDECK_NO_SYSTEM_PORTS", "1");
  qputenv("TRIMDECK_PORT_DIR", "/nonexistent/trimdeck-fuzz");
  qputenv("TRIMDECK_SETTINGS", "/nonexistent/trimdeck-fuzz.ini");
  // The program's application object: errors escaping an event reach the
  // error box as they do in the program.
  new TrimdeckApplication(argc, argv);
  ErrorBox::SetSink([](const QString& text) { boxes().push_back(text); });
  TForm1::PauseHook = [](int ms) {
    if (current) current->Pause(ms);
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  boxes().clear();
  {
    Session session;
    Input in(data, size);
    while (in.More()) session.Run(in);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
