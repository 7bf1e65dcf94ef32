// bench_cpu: the window's processor time while it polls the monitor page, at
// 100 ms and at 20 ms with the motor test enabled, each as a ratio to a
// reference window (bench/ReferenceWindow.h) measured in the same process,
// turn about, so that the machine's and the display's own costs cancel. The controller is
// trimdeck-sim in a child process (both directions paced at 115200 baud), so
// only the window's own work is counted: user plus system time of this
// process (all its threads) over each phase, per second of wall time, with
// its context switches per tick (the window thread's wake-ups) and, given
// --xserver-pid, the X server's share beside it. Each figure is the median of
// its pairs, with their range.

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "bench/BenchCommon.h"
#include "bench/ReferenceWindow.h"
#include "bench/SimProcess.h"
#include "platform/Application.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"

extern char** environ;

namespace {

constexpr int kCom = 9;

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Turns of the window thread's event loop, counted by the dispatcher's own
// signal: its wake-ups, and the turns it takes without waiting (for posted
// events such as a repaint).
long g_turns = 0;

// Voluntary and involuntary context switches of this process: each wake-up
// of the window thread (by the line, a timer, the display) is one, and so is
// any wait inside the system that the kernel ends.
long ContextSwitches() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

// The processor time of another process (the X server), from /proc; -1 when
// it cannot be read.
double ProcessCpuSeconds(int pid) {
  if (pid <= 0) return -1;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // Fields after the command name in parentheses; utime and stime are the
  // 14th and 15th fields of the line.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct Sample {
  double percent = 0;      // of one core, this process
  double serverPercent = -1;
  double switchesPerTick = 0;
  double turnsPerTick = 0;
  double usPerTick = 0;
};

// The share of a core over `seconds` while `ticks` counts the ticks.
Sample Take(double seconds, int xserver, const std::function<int()>& ticks) {
  bench::RunEventsFor(300);
  const int ticks0 = ticks();
  const long switches0 = ContextSwitches();
  const long turns0 = g_turns;
  const double server0 = ProcessCpuSeconds(xserver);
  const double cpu0 = CpuSeconds();
  const std::int64_t t0 = bench::NowUsec();
  bench::RunEventsFor(int(seconds * 1000));
  const double cpu = CpuSeconds() - cpu0;
  const double wall = double(bench::NowUsec() - t0) / 1e6;
  const double server = ProcessCpuSeconds(xserver);
  const int n = ticks() - ticks0;
  Sample s;
  s.percent = 100.0 * cpu / wall;
  if (server0 >= 0 && server >= 0) s.serverPercent = 100.0 * (server - server0) / wall;
  s.switchesPerTick = n ? double(ContextSwitches() - switches0) / n : 0.0;
  s.turnsPerTick = n ? double(g_turns - turns0) / n : 0.0;
  s.usPerTick = n ? cpu * 1e6 / n : 0.0;
  return s;
}

struct Phase {
  int interval = 0;        // ms
  bool motorTest = false;  // the window polls at 20 ms only with the motor test on
  double target = 1.0;     // the ratio to the reference
  std::vector<double> ratio, window, reference, server, referenceServer, switches, turns, usPerTick;
};

// One pair: the window polling with the reference still, then the reference
// ticking with the window's poll stopped.
void MeasurePair(TForm1& form, bench::ReferenceWindow& ref, Phase& phase, double seconds, int xserver) {
  form.CheckBox[17]->setChecked(phase.motorTest);
  form.Timer1->SetEnabled(true);
  int ticks = 0;
  const auto counter = QObject::connect(form.Timer1, &TTimer::Timer, [&ticks] { ++ticks; });
  const Sample w = Take(seconds, xserver, [&ticks] { return ticks; });
  QObject::disconnect(counter);

  form.CheckBox[17]->setChecked(false);
  form.Timer1->SetEnabled(false);
  ref.Run(phase.interval);
  const Sample r = Take(seconds, xserver, [&ref] { return ref.Ticks(); });
  ref.Run(0);
  form.Timer1->SetEnabled(true);

  phase.window.push_back(w.percent);
  phase.reference.push_back(r.percent);
  phase.ratio.push_back(r.percent > 0 ? w.percent / r.percent : 0.0);
  phase.server.push_back(w.serverPercent);
  phase.referenceServer.push_back(r.serverPercent);
  phase.switches.push_back(w.switchesPerTick);
  phase.turns.push_back(w.turnsPerTick);
  phase.usPerTick.push_back(w.usPerTick);
  std::printf("  %d ms%s: window %.3f%% (%.1f us, %.1f wake-ups, %.1f event-loop turns per tick), reference "
              "%.3f%%: %.2fx",
              phase.interval, phase.motorTest ? " (motor test)" : "", w.percent, w.usPerTick, w.switchesPerTick,
              w.turnsPerTick, r.percent, phase.ratio.back());
  if (w.serverPercent >= 0) std::printf("; X server %.3f%% against %.3f%%", w.serverPercent, r.serverPercent);
  std::printf("\n");
}

std::string Range(const std::vector<double>& v, int decimals) {
  return bench::Fixed(*std::min_element(v.begin(), v.end()), decimals) + "-" +
         bench::Fixed(*std::max_element(v.begin(), v.end()), decimals);
}

void Report(const Phase& phase, const std::string& display) {
  const std::string at = std::to_string(phase.interval) + " ms, " + display;
  const double ratio = bench::Median(phase.ratio);
  const bool pass = ratio <= phase.target;
  std::printf("%d ms%s: %.2fx the reference (median of %zu pairs, range %s); window %.3f%%, reference %.3f%% of "
              "one core; %.1f wake-ups and %.1f event-loop turns per tick; target %.2fx: %s\n",
              phase.interval, phase.motorTest ? " (motor test enabled)" : "", ratio, phase.ratio.size(),
              Range(phase.ratio, 2).c_str(), bench::Median(phase.window), bench::Median(phase.reference),
              bench::Median(phase.switches), bench::Median(phase.turns), phase.target, pass ? "PASS" : "MISS");
  bench::Row("cpu " + at + " / reference", bench::Fixed(ratio, 2) + "x (" + Range(phase.ratio, 2) + ", " +
                                               std::to_string(phase.ratio.size()) + " pairs)",
             bench::Fixed(phase.target, 2) + "x", ratio / phase.target, "<= " + bench::Fixed(phase.target, 2) + "x",
             pass ? "PASS" : "MISS");
  bench::Row("cpu " + at + ", window / reference",
             bench::Fixed(bench::Median(phase.window), 3) + " % / " + bench::Fixed(bench::Median(phase.reference), 3) +
                 " %",
             "-", -1, "-", "-");
  if (phase.server.front() >= 0)
    bench::Row("X server cpu " + at + ", window / reference",
               bench::Fixed(bench::Median(phase.server), 3) + " % / " +
                   bench::Fixed(bench::Median(phase.referenceServer), 3) + " %",
               "-", -1, "-", "-");
  if (phase.interval == 100) {
    const double wakeups = bench::Median(phase.switches);
    bench::Row("wake-ups per tick " + at, bench::Fixed(wakeups, 1) + " (" + Range(phase.switches, 1) + ")", "2.5",
               wakeups / 2.5, "<= 2.5", wakeups <= 2.5 ? "PASS" : "MISS");
    bench::Row("event-loop turns per tick " + at,
               bench::Fixed(bench::Median(phase.turns), 1) + " (" + Range(phase.turns, 1) + ")", "-", -1, "-", "-");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = bench::Option(argc, argv, "--seconds", 5);
  const int runs = int(bench::Option(argc, argv, "--runs", 5));
  // --line-rate 0 (unpaced replies) shows what the pacing costs.
  const int lineRate = int(bench::Option(argc, argv, "--line-rate", 115200, true));
  // The X server's process, when the figures are taken on one.
  const int xserver = int(bench::Option(argc, argv, "--xserver-pid", 0, true));
  bench::ChoosePlatform();
  const std::string display = bench::DisplayName(argc, argv);
  Phase slow, fast;
  slow.interval = 100;
  slow.target = bench::Option(argc, argv, "--target-100", 1.0);
  fast.interval = 20;
  fast.motorTest = true;
  fast.target = bench::Option(argc, argv, "--target-20", 1.2);
  bench::PrivateEnv env;
  // The display path the program takes; the reference window shares it.
  TrimdeckApplication::PrepareDisplay();
  TrimdeckApplication app(argc, argv);
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [] { ++g_turns; });
  std::printf("bench_cpu: %d pairs of %.0f s per interval, line rate %s, %s (%s)\n", runs, seconds,
              lineRate > 0 ? std::to_string(lineRate).c_str() : "unpaced", bench::QtLine().c_str(), display.c_str());

  bench::SimProcess sim;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/trimdeck-sim";
  if (!sim.Start(program, env.PortDir().toStdString(), kCom, lineRate)) return 1;

  auto form = bench::OpenMonitorWindow(kCom, "bench_cpu");
  if (!form) return 1;
  bench::ReferenceWindow ref;
  ref.show();

  for (int r = 0; r < runs; ++r) {
    MeasurePair(*form, ref, slow, seconds, xserver);
    MeasurePair(*form, ref, fast, seconds, xserver);
  }
  Report(slow, display);
  Report(fast, display);
  form->CheckBox[17]->setChecked(false);
  form.reset();
  return env.Errors() ? 1 : 0;
}
