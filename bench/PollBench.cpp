// bench_poll: how close the monitor page's poll cycle comes to what the line
// allows. The window polls the simulated controller (in this process, on a
// pseudo-terminal, replies paced at 115200 baud) for a while at 100 ms, then
// at 20 ms with the motor test enabled. Ticks are counted at the controller:
// every tick asks for the motor outputs (104) exactly once.
//
// The bound of a tick is its interval plus the wire time of the tick's
// requests and replies, from the frames the controller actually received and
// sent in the same run: bytes x 10 bits / 115200 s.

#include <QCheckBox>
#include <cstdio>
#include <memory>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "bench/BenchCommon.h"
#include "platform/Application.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "sim/SimController.h"

namespace {

constexpr int kCom = 9;
constexpr int kLineRate = 115200;
constexpr double kTarget = 0.95;

struct Phase {
  const char* name;
  bool motorTest;
};

void Measure(TForm1& form, SimController& sim, const Phase& phase, double seconds) {
  form.CheckBox[17]->setChecked(phase.motorTest);
  bench::RunEventsFor(1000);   // the new interval takes hold on the next tick
  const int interval = form.Timer1->Interval();

  sim.ClearLog();
  bench::RunEventsFor(int(seconds * 1000));
  const auto requests = sim.Requests();
  const auto replies = sim.Replies();

  // Ticks: the 104 requests, timed as the controller read them.
  std::vector<std::int64_t> ticks;
  std::size_t requestBytes = 0, replyBytes = 0;
  for (const auto& r : requests) {
    requestBytes += r.frame.size();
    if (r.frame.size() > 4 && r.frame[4] == cmdMotorOutputs) ticks.push_back(r.usec);
  }
  std::size_t replyFrames = 0;
  for (const auto& r : replies) {
    replyBytes += r.wire.size();
    if (!r.wire.empty()) ++replyFrames;
  }
  if (ticks.size() < 3) {
    std::printf("%s: only %zu ticks seen; is the port open?\n", phase.name, ticks.size());
    bench::Row(std::string("poll rate ") + phase.name, "0 /s", "-", 0, ">= 0.95", "MISS");
    return;
  }
  const double spanS = double(ticks.back() - ticks.front()) / 1e6;
  const double achieved = double(ticks.size() - 1) / spanS;
  const double bytesPerTick = double(requestBytes + replyBytes) / double(ticks.size());
  const double wireS = bytesPerTick * 10.0 / kLineRate;
  const double bound = 1.0 / (interval / 1000.0 + wireS);
  const double ratio = achieved / bound;

  std::printf("%s (interval %d ms%s):\n", phase.name, interval, phase.motorTest ? ", motor test enabled" : "");
  std::printf("  ticks %zu over %.3f s: %.3f ticks/s, mean period %.3f ms\n", ticks.size(), spanS, achieved,
              1000.0 / achieved);
  std::printf("  wire per tick: %.1f bytes (requests %zu, replies %zu bytes in all) = %.3f ms at %d baud\n",
              bytesPerTick, requestBytes, replyBytes, wireS * 1000, kLineRate);
  // Only the replies are paced by the simulated line; its requests arrive at
  // once, so the period's excess over the interval is mostly reply time.
  std::printf("  period - interval = %.3f ms; the replies alone take %.3f ms on the wire (%zu replies)\n",
              1000.0 / achieved - interval, double(replyBytes) / double(ticks.size()) * 10.0 / kLineRate * 1000,
              replyFrames);
  std::printf("  bound 1 / (%d ms + %.3f ms) = %.3f ticks/s; ratio %.3f; target >= %.2f: %s\n", interval,
              wireS * 1000, bound, ratio, kTarget, ratio >= kTarget ? "PASS" : "MISS");
  bench::Row(std::string("poll rate ") + phase.name, bench::Fixed(achieved, 3) + " /s",
             bench::Fixed(bound, 3) + " /s", ratio, ">= 0.95", ratio >= kTarget ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = bench::Option(argc, argv, "--seconds", 30);
  bench::ChoosePlatform();
  bench::PrivateEnv env;
  TrimdeckApplication app(argc, argv);
  std::printf("bench_poll: %.0f s per phase, %s\n", seconds, bench::QtLine().c_str());

  SimController sim;
  SimOptions options;
  options.comNumber = kCom;
  options.portDir = env.PortDir().toStdString();
  options.lineRate = kLineRate;
  QString error;
  if (!sim.Start(options, &error)) {
    std::fprintf(stderr, "bench_poll: the simulated controller did not start: %s\n", qPrintable(error));
    return 1;
  }
  auto form = bench::OpenMonitorWindow(sim.ComNumber(), "bench_poll");
  if (!form) return 1;

  Measure(*form, sim, {"100 ms", false}, seconds);
  Measure(*form, sim, {"20 ms", true}, seconds);

  form->CheckBox[17]->setChecked(false);
  form.reset();
  sim.Stop();
  return env.Errors() ? 1 : 0;
}
