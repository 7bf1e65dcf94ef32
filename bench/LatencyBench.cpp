// bench_latency: from the simulated controller finishing a reply on the line
// to the window showing it on screen, on one steady clock in one process.
//
// The controller (in this process, both directions paced at 115200 baud)
// logs each reply with the time its last byte was written. Our own slot on
// the port's DataRecived is connected after the window's, so it runs once
// the window has drained the port and applied what came in; there it checks
// that the labels of the reply's row show the reply's values (the time the
// labels are set). The screen shows them when the window's next repaint has
// painted those labels and flushed the frame: an event filter runs the
// window's own update request and takes the clock when it returns.
//
// One request at a time, always 105: the simulated sticks move all the time,
// so the RC row changes with nearly every reply (the simulated servo and
// motor outputs stand still: their replies would show nothing new). Every
// reply is waited for alone (the window's poll timer restarts on every reply
// and stays quiet). A reply that shows the numbers the row showed before it
// is counted, not timed: nothing is painted for it.
// With --tick 1 each request goes out as the first of a poll tick's three
// (105, 103, 104), and the window tells its port to expect the three replies
// as a poll tick does: the timed reply is then the first of a tick, which the
// port must not hold back for the others. With --tick 3 it is the last
// (103, 104, 105).
// The floor: the same exchange with a second simulated controller read by a
// bare QSerialPort whose readyRead feeds a ReplyParser. The two sides take
// turns, so both see the same machine at the same time.

#include <QCheckBox>
#include <QLabel>
#include <QSerialPort>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "bench/BenchCommon.h"
#include "proto/LittleEndian.h"
#include "proto/Protocol.h"
#include "proto/ReplyParser.h"
#include "platform/Application.h"
#include "platform/serial/TAfComPort.h"
#include "sim/SimController.h"

namespace {

constexpr int kCom = 9;
constexpr int kLineRate = 115200;
constexpr int kWarmUp = 50;   // samples of each side left out
constexpr std::uint8_t kCycle[] = {cmdRcChannels};

struct Sample {
  std::int64_t seenUsec = 0;
  std::vector<std::uint8_t> frame;   // the reply as the receiver parsed it
};

std::vector<std::uint8_t> FrameOf(const ReplyParser& rx) {
  return proto::buildFrame(proto::kReply, rx.RxCommand, rx.RxSize, rx.RxPayload);
}

// The labels of the row a reply fills, and how many.
const QLabel* const* RowLabels(const TForm1& form, std::uint8_t command, int* n) {
  switch (command) {
    case cmdServoOutputs: *n = 8; return &form.ServoVal[1];
    case cmdMotorOutputs: *n = 8; return &form.MotorVal[1];
    default: *n = 14; return &form.RcVal[1];
  }
}

bool LabelsShow(const TForm1& form, const ReplyParser& rx) {
  int n = 0;
  const QLabel* const* labels = RowLabels(form, rx.RxCommand, &n);
  for (int i = 0; i < n; ++i) {
    const int value = proto::readU16(rx.RxPayload + 2 * i);
    const QString want = value == 0 ? QStringLiteral("OFF") : QString::number(value);
    if (labels[i]->text() != want) return false;
  }
  return true;
}

// Latencies in microseconds: each sample against the newest logged reply with
// the same frame written no later than the sample saw it.
std::vector<double> Match(const std::vector<Sample>& samples, const std::vector<SimLogged>& log,
                          std::size_t* unmatched) {
  std::vector<double> out;
  std::size_t from = 0;
  *unmatched = 0;
  for (std::size_t s = 0; s < samples.size(); ++s) {
    std::size_t best = log.size();
    for (std::size_t j = from; j < log.size() && log[j].usec <= samples[s].seenUsec; ++j)
      if (!log[j].dropped && log[j].frame == samples[s].frame) best = j;
    if (best == log.size()) {
      ++*unmatched;
      continue;
    }
    from = best + 1;
    if (s >= kWarmUp) out.push_back(double(samples[s].seenUsec - log[best].usec));
  }
  return out;
}

class Driver : public QObject {
 public:
  Driver(TForm1& form, QSerialPort& bare, std::size_t perSide, int tick)
      : m_form(form), m_bare(bare), m_perSide(perSide + kWarmUp), m_tick(tick) {
    connect(m_form.AfComPort1, &TAfComPort::DataRecived, this, [this] { OnWindowData(); });
    m_form.installEventFilter(this);
    for (QLabel* l : m_form.ServoVal)
      if (l) l->installEventFilter(this);
    for (QLabel* l : m_form.RcVal)
      if (l) l->installEventFilter(this);
    connect(&m_bare, &QSerialPort::readyRead, this, [this] { OnBareData(); });
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(500);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
      ++m_resent;
      Send();
    });
  }

  void Start() { Send(); }
  bool Done() const { return m_window.size() >= m_perSide && m_bareSamples.size() >= m_perSide; }
  const std::vector<Sample>& Window() const { return m_window; }
  const std::vector<Sample>& LabelsSet() const { return m_labelsSet; }
  int Unchanged() const { return m_unchanged; }
  const std::vector<Sample>& Bare() const { return m_bareSamples; }
  int Resent() const { return m_resent; }

 private:
  std::uint8_t Expected() const { return kCycle[m_step % std::size(kCycle)]; }

  void Send() {
    if (Done()) {
      m_watchdog.stop();
      return;
    }
    m_pending = true;
    m_watchdog.start();
    if (m_windowTurn) {
      m_before = RowTexts(Expected());
      const std::vector<std::uint8_t> tick = Tick();
      for (std::uint8_t command : tick) m_form.SendFrame(command);
      if (m_tick) m_form.ExpectReplies(tick.data(), int(tick.size()));
    } else {
      for (std::uint8_t command : Tick()) BareSend(command);
    }
  }

  // The requests of one turn: the timed one alone, or in its place among a
  // tick's three.
  std::vector<std::uint8_t> Tick() const {
    if (!m_tick) return {Expected()};
    std::vector<std::uint8_t> tick(std::begin(kRestOfTick), std::end(kRestOfTick));
    tick.insert(tick.begin() + std::min<int>(m_tick - 1, int(tick.size())), Expected());
    return tick;
  }

  void BareSend(std::uint8_t command) {
    const auto f = proto::buildFrame(proto::kRequest, command, 0, nullptr);
    m_bare.write(reinterpret_cast<const char*>(f.data()), qint64(f.size()));
    m_bare.flush();
  }

  static constexpr std::uint8_t kRestOfTick[] = {cmdServoOutputs, cmdMotorOutputs};

  QStringList RowTexts(std::uint8_t command) const {
    QStringList texts;
    int n = 0;
    const QLabel* const* labels = RowLabels(m_form, command, &n);
    for (int i = 0; i < n; ++i) texts << labels[i]->text();
    return texts;
  }

  void Next() {
    m_pending = false;
    m_awaitingPaint = false;
    m_watchdog.stop();
    if (!m_windowTurn) ++m_step;
    m_windowTurn = !m_windowTurn;
    // A tick's other replies are let in before the next request.
    QTimer::singleShot(m_tick ? 15 : 0, this, [this] { Send(); });
  }

  void OnWindowData() {
    const std::int64_t now = bench::NowUsec();
    const ReplyParser& rx = m_form.Rx;
    if (!m_pending || !m_windowTurn || m_awaitingPaint || rx.RxState != 0 || rx.RxCommand != Expected()) return;
    if (!LabelsShow(m_form, rx)) return;
    if (RowTexts(rx.RxCommand) == m_before) {
      ++m_unchanged;
      Next();
      return;
    }
    m_labelsSet.push_back({now, FrameOf(rx)});
    m_awaitingPaint = true;
    m_rowPainted = false;
    m_awaitedCommand = rx.RxCommand;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!m_awaitingPaint) return false;
    if (event->type() == QEvent::Paint) {
      int n = 0;
      const QLabel* const* labels = RowLabels(m_form, m_awaitedCommand, &n);
      if (std::find(labels, labels + n, watched) != labels + n) m_rowPainted = true;
      return false;
    }
    if (watched == &m_form && event->type() == QEvent::UpdateRequest) {
      // The window's own handling of its update request: paint and flush.
      static_cast<QObject&>(m_form).event(event);
      const std::int64_t now = bench::NowUsec();
      if (m_rowPainted) {
        m_window.push_back({now, m_labelsSet.back().frame});
        m_awaitingPaint = false;
        Next();
      }
      return true;
    }
    return false;
  }

  void OnBareData() {
    const QByteArray bytes = m_bare.readAll();
    for (char c : bytes) {
      if (m_rx.Feed(std::uint8_t(c)) != ReplyParser::Fed::Verified) continue;
      const std::int64_t now = bench::NowUsec();
      if (m_pending && !m_windowTurn && m_rx.RxCommand == Expected()) {
        m_bareSamples.push_back({now, FrameOf(m_rx)});
        Next();
      }
    }
  }

  TForm1& m_form;
  QSerialPort& m_bare;
  std::size_t m_perSide;
  int m_tick;   // 0, or the timed reply's place in a tick
  ReplyParser m_rx;
  QTimer m_watchdog;
  std::vector<Sample> m_window, m_labelsSet, m_bareSamples;
  QStringList m_before;   // the row's texts before the request went out
  int m_unchanged = 0;
  bool m_awaitingPaint = false;
  bool m_rowPainted = false;
  std::uint8_t m_awaitedCommand = 0;
  std::size_t m_step = 0;
  bool m_windowTurn = true;
  bool m_pending = false;
  int m_resent = 0;
};

bool StartSim(SimController& sim, int com, const QString& portDir) {
  SimOptions options;
  options.comNumber = com;
  options.portDir = portDir.toStdString();
  options.lineRate = kLineRate;
  QString error;
  if (sim.Start(options, &error)) return true;
  std::fprintf(stderr, "bench_latency: the simulated controller did not start: %s\n", qPrintable(error));
  return false;
}

void Report(const char* name, const std::vector<double>& us, std::size_t unmatched) {
  std::printf("  %-28s %zu replies: median %.1f us, p99 %.1f us, min %.1f us, max %.1f us (unmatched %zu)\n",
              name, us.size(), bench::Median(us), bench::Percentile(us, 99),
              us.empty() ? 0.0 : *std::min_element(us.begin(), us.end()),
              us.empty() ? 0.0 : *std::max_element(us.begin(), us.end()), unmatched);
}

}  // namespace

int main(int argc, char** argv) {
  const auto replies = std::size_t(bench::Option(argc, argv, "--replies", 3000));
  const int tick = std::clamp(int(bench::Option(argc, argv, "--tick", 0, true)), 0, 3);
  bench::ChoosePlatform();
  bench::PrivateEnv env;
  TrimdeckApplication app(argc, argv);
  std::printf("bench_latency: %zu replies per side, %s\n", replies, bench::QtLine().c_str());

  SimController sim, floorSim;
  if (!StartSim(sim, kCom, env.PortDir()) || !StartSim(floorSim, -1, env.PortDir())) return 1;

  auto form = bench::OpenMonitorWindow(sim.ComNumber(), "bench_latency");
  if (!form) return 1;
  QSerialPort bare(floorSim.DevicePath());
  if (!bare.open(QIODevice::ReadWrite)) {
    std::fprintf(stderr, "bench_latency: cannot open %s\n", qPrintable(floorSim.DevicePath()));
    return 1;
  }
  bare.setBaudRate(kLineRate);

  bench::RunEventsFor(300);   // the first poll ticks come and go
  sim.ClearLog();
  floorSim.ClearLog();

  Driver driver(*form, bare, replies, tick);
  driver.Start();
  const std::int64_t t0 = bench::NowUsec();
  while (!driver.Done() && bench::NowUsec() - t0 < 120'000'000) bench::RunEventsFor(50);
  if (!driver.Done()) std::printf("  gave up after 120 s\n");

  std::size_t unmatchedWindow = 0, unmatchedSet = 0, unmatchedBare = 0;
  const auto window = Match(driver.Window(), sim.Replies(), &unmatchedWindow);
  const auto labelsSet = Match(driver.LabelsSet(), sim.Replies(), &unmatchedSet);
  const auto floor = Match(driver.Bare(), floorSim.Replies(), &unmatchedBare);
  std::printf("last reply byte written -> seen (%d requests sent again after 500 ms; %d replies showed nothing new):\n",
              driver.Resent(), driver.Unchanged());
  Report("window painted and flushed:", window, unmatchedWindow);
  Report("window labels set:", labelsSet, unmatchedSet);
  Report("bare QSerialPort parsed it:", floor, unmatchedBare);

  const double med = bench::Median(window), p99 = bench::Percentile(window, 99);
  const double floorMed = bench::Median(floor), floorP99 = bench::Percentile(floor, 99);
  const bool pass = !window.empty() && med < 1000.0;
  std::printf("  to paint: median %.3f ms (target < 1 ms: %s), %.2f x the bare port's; p99 %.3f ms, %.2f x the bare port's\n",
              med / 1000, pass ? "PASS" : "MISS", floorMed > 0 ? med / floorMed : 0.0, p99 / 1000,
              floorP99 > 0 ? p99 / floorP99 : 0.0);
  static const char* const place[] = {", ", ", first of a tick, ", ", second of a tick, ", ", last of a tick, "};
  const std::string on = place[tick] + bench::DisplayName(argc, argv);
  bench::Row("reply to labels set, median" + on, bench::Fixed(bench::Median(labelsSet) / 1000, 3) + " ms",
             bench::Fixed(floorMed / 1000, 3) + " ms (bare port)",
             floorMed > 0 ? bench::Median(labelsSet) / floorMed : 0.0, "-", "-");
  bench::Row("reply to paint median" + on, bench::Fixed(med / 1000, 3) + " ms",
             bench::Fixed(floorMed / 1000, 3) + " ms (bare port)", floorMed > 0 ? med / floorMed : 0.0, "< 1 ms",
             pass ? "PASS" : "MISS");
  bench::Row("reply to paint p99" + on, bench::Fixed(p99 / 1000, 3) + " ms",
             bench::Fixed(floorP99 / 1000, 3) + " ms (bare port)", floorP99 > 0 ? p99 / floorP99 : 0.0, "-", "-");

  bare.close();
  form.reset();
  sim.Stop();
  floorSim.Stop();
  return env.Errors() ? 1 : 0;
}
