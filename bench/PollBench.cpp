// bench_poll: how close the monitor page's poll cycle comes to what the line
// allows. The window polls the simulated controller (in this process, on a
// pseudo-terminal that carries both directions at the line's rate, as a real
// line does) for a while at 100 ms, then at 20 ms with the motor test
// enabled, at 115200 baud; then with the motor test at 9600 baud, where one
// tick's replies take longer on the wire than the interval. Ticks are counted
// at the controller: every tick asks for the motor outputs (104) once.
//
// The bound of a tick: the line is full duplex, so after the first request
// has come in the controller answers each request as soon as the previous
// reply is out, and the next tick comes one interval after the last reply.
// The period is at least interval + the first request's wire time + the
// replies' wire time, from the frames the controller received and sent in
// the same run: bytes x 10 bits / baud.
//
// At 9600 baud the figure is also the requests per reply over the phase:
// 1.0 when the window never asks again before it has been answered.

#include <QCheckBox>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "bench/BenchCommon.h"
#include "platform/Application.h"
#include "platform/Timer.h"
#include "platform/serial/SerialLine.h"
#include "sim/SimController.h"

namespace {

constexpr int kCom = 9;
constexpr double kTarget = 0.95;

bool IsPoll(const std::vector<std::uint8_t>& frame) {
  return frame.size() > 4 && TForm1::IsPollReply(frame[4]);
}

struct Phase {
  std::string name;
  bool motorTest;
  int lineRate;
};

void Measure(TForm1& form, SimController& sim, const Phase& phase, double seconds) {
  form.CheckBox[17]->setChecked(phase.motorTest);
  bench::RunEventsFor(1000);   // the new interval takes hold on the next tick
  const int interval = form.Timer1->Interval();

  sim.ClearLog();
  bench::RunEventsFor(int(seconds * 1000));
  // Then no more polls: what was asked is answered (or lost) within 300 ms.
  form.TabControl1->SetTabIndex(TForm1::kServoTab);
  bench::RunEventsFor(300);
  const auto requests = sim.Requests();
  const auto replies = sim.Replies();
  form.TabControl1->SetTabIndex(TForm1::kMonitorTab);

  // Ticks: the 104 requests, timed as the controller took them off the line.
  // The first request of a tick is the first after the previous tick's 104.
  std::vector<std::int64_t> ticks;
  std::size_t polls = 0, firstRequestBytes = 0, firsts = 0, replyBytes = 0, answered = 0;
  bool tickOpen = false;
  int worstUnanswered = 0;
  std::size_t done = 0;
  for (const auto& r : requests) {
    if (!IsPoll(r.frame)) continue;
    ++polls;
    while (done < replies.size() && replies[done].usec <= r.usec) ++done;
    int unanswered = 0;
    for (const auto& q : requests)
      if (IsPoll(q.frame) && q.usec <= r.usec) ++unanswered;
    for (std::size_t k = 0; k < done; ++k)
      if (IsPoll(replies[k].frame)) --unanswered;
    worstUnanswered = std::max(worstUnanswered, unanswered);
    if (!tickOpen) {
      firstRequestBytes += r.frame.size();
      ++firsts;
      tickOpen = true;
    }
    if (r.frame[4] == cmdMotorOutputs) {
      ticks.push_back(r.usec);
      tickOpen = false;
    }
  }
  for (const auto& r : replies) {
    if (!IsPoll(r.frame)) continue;
    replyBytes += r.wire.size();
    if (!r.wire.empty()) ++answered;
  }
  const std::string rowName = "poll rate " + phase.name;
  if (ticks.size() < 3 || firsts == 0) {
    std::printf("%s: only %zu ticks seen; is the port open?\n", phase.name.c_str(), ticks.size());
    bench::Row(rowName, "0 /s", "-", 0, ">= 0.95", "MISS");
    return;
  }
  const double spanS = double(ticks.back() - ticks.front()) / 1e6;
  const double achieved = double(ticks.size() - 1) / spanS;
  const double byteS = 10.0 / phase.lineRate;
  const double firstS = double(firstRequestBytes) / double(firsts) * byteS;
  const double repliesS = double(replyBytes) / double(ticks.size()) * byteS;
  const double bound = 1.0 / (interval / 1000.0 + firstS + repliesS);
  const double ratio = achieved / bound;

  std::printf("%s (interval %d ms, %d baud%s):\n", phase.name.c_str(), interval, phase.lineRate,
              phase.motorTest ? ", motor test enabled" : "");
  std::printf("  ticks %zu over %.3f s: %.3f ticks/s, mean period %.3f ms\n", ticks.size(), spanS, achieved,
              1000.0 / achieved);
  std::printf("  per tick on the wire: first request %.3f ms, replies %.3f ms (%.1f bytes)\n", firstS * 1000,
              repliesS * 1000, double(replyBytes) / double(ticks.size()));
  std::printf("  bound 1 / (%d ms + %.3f ms + %.3f ms) = %.3f ticks/s; ratio %.3f; target >= %.2f: %s\n", interval,
              firstS * 1000, repliesS * 1000, bound, ratio, kTarget, ratio >= kTarget ? "PASS" : "MISS");
  std::printf("  poll requests %zu, answered %zu; at most %d unanswered at once\n", polls, answered,
              worstUnanswered);
  bench::Row(rowName, bench::Fixed(achieved, 3) + " /s", bench::Fixed(bound, 3) + " /s", ratio, ">= 0.95",
             ratio >= kTarget ? "PASS" : "MISS");
  if (phase.lineRate < 115200) {
    const double perReply = answered ? double(polls) / double(answered) : 0;
    const bool pass = answered && perReply <= 1.005;
    std::printf("  requests per reply over %.0f s: %.3f (target 1.0: %s)\n", seconds, perReply, pass ? "PASS" : "MISS");
    bench::Row("requests per reply, " + phase.name + ", " + bench::Fixed(seconds, 0) + " s",
               bench::Fixed(perReply, 3), std::to_string(polls) + " requests, " + std::to_string(answered) + " replies",
               perReply, "1.0", pass ? "PASS" : "MISS");
  }
}

// A controller on its own line at `lineRate` and a window polling it.
struct Rig {
  SimController sim;
  std::unique_ptr<TForm1> form;
  bool Start(const bench::PrivateEnv& env, int com, int lineRate) {
    SimOptions options;
    options.comNumber = com;
    options.portDir = env.PortDir().toStdString();
    options.lineRate = lineRate;
    QString error;
    if (!sim.Start(options, &error)) {
      std::fprintf(stderr, "bench_poll: the simulated controller did not start: %s\n", qPrintable(error));
      return false;
    }
    form = bench::OpenMonitorWindow(sim.ComNumber(), "bench_poll", lineRate);
    return form != nullptr;
  }
  ~Rig() {
    if (form) form->CheckBox[17]->setChecked(false);
    form.reset();
    sim.Stop();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = bench::Option(argc, argv, "--seconds", 30);
  const double slowSeconds = bench::Option(argc, argv, "--slow-seconds", 20);
  bench::ChoosePlatform();
  bench::PrivateEnv env;
  TrimdeckApplication app(argc, argv);
  std::printf("bench_poll: %.0f s per phase at 115200 baud, %.0f s at 9600, %s\n", seconds, slowSeconds,
              bench::QtLine().c_str());
  {
    Rig fast;
    if (!fast.Start(env, kCom, 115200)) return 1;
    Measure(*fast.form, fast.sim, {"100 ms", false, 115200}, seconds);
    Measure(*fast.form, fast.sim, {"20 ms", true, 115200}, seconds);
  }
  {
    Rig slow;
    if (!slow.Start(env, kCom + 1, 9600)) return 1;
    Measure(*slow.form, slow.sim, {"20 ms at 9600 baud", true, 9600}, slowSeconds);
  }
  return env.Errors() ? 1 : 0;
}
