// bench_cpu: the window's processor time while it polls the monitor page, at
// 100 ms and at 20 ms with the motor test enabled. The controller is
// trimdeck-sim in a child process (both directions paced at 115200 baud), so
// only the window's own work is counted: user plus system time of this
// process (all its threads) over each phase, per second of wall time. The
// two phases take turns for several runs; each figure is the median of its
// runs, with their range.

#include <QCheckBox>
#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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
#include "platform/Application.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"

extern char** environ;

namespace {

constexpr int kCom = 9;

// trimdeck-sim as a child; its "ready COM<n> <device>" line says it answers.
class SimProcess {
 public:
  // lineRate 0: replies go out whole, unpaced.
  bool Start(const std::string& program, const std::string& portDir, int lineRate) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string com = std::to_string(kCom), rate = std::to_string(lineRate);
    std::vector<const char*> args = {program.c_str(), "--port-dir", portDir.c_str(), "--port", com.c_str()};
    if (lineRate > 0) args.insert(args.end(), {"--line-rate", rate.c_str()});
    args.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, const_cast<char**>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      std::fprintf(stderr, "bench_cpu: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
      ::close(out[0]);
      m_pid = -1;
      return false;
    }
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1)
      line.push_back(c);
    ::close(out[0]);
    if (line.rfind("ready ", 0) != 0) {
      std::fprintf(stderr, "bench_cpu: trimdeck-sim did not report ready\n");
      return false;
    }
    std::printf("trimdeck-sim (pid %d): %s", int(m_pid), line.c_str());
    return true;
  }
  ~SimProcess() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t m_pid = -1;
};

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Phase {
  bool motorTest = false;
  double budgetPercent = 0;
  std::vector<double> percent, usPerTick;
  double announcementsPerTick = 0;
  int interval = 0;
};

// One run of one phase: the share of a core over `seconds`.
void Measure(TForm1& form, Phase& phase, double seconds) {
  form.CheckBox[17]->setChecked(phase.motorTest);
  bench::RunEventsFor(1000);
  int ticks = 0;
  int announcements = 0;
  const auto counter = QObject::connect(form.Timer1, &TTimer::Timer, [&ticks] { ++ticks; });
  const auto data = QObject::connect(form.AfComPort1, &TAfComPort::DataRecived, [&announcements] { ++announcements; });

  const double cpu0 = CpuSeconds();
  const std::int64_t t0 = bench::NowUsec();
  bench::RunEventsFor(int(seconds * 1000));
  const double cpu = CpuSeconds() - cpu0;
  const double wall = double(bench::NowUsec() - t0) / 1e6;
  QObject::disconnect(counter);
  QObject::disconnect(data);

  phase.interval = form.Timer1->Interval();
  phase.percent.push_back(100.0 * cpu / wall);
  phase.usPerTick.push_back(ticks ? cpu * 1e6 / ticks : 0.0);
  phase.announcementsPerTick = ticks ? double(announcements) / ticks : 0.0;
  std::printf("  %d ms%s: %.3f s processor time over %.3f s, %d ticks: %.3f%% of one core, %.1f us per tick\n",
              phase.interval, phase.motorTest ? " (motor test)" : "", cpu, wall, ticks, phase.percent.back(),
              phase.usPerTick.back());
}

void Report(const Phase& phase, const std::string& display) {
  const double median = bench::Median(phase.percent);
  const double lo = *std::min_element(phase.percent.begin(), phase.percent.end());
  const double hi = *std::max_element(phase.percent.begin(), phase.percent.end());
  const bool pass = median <= phase.budgetPercent;
  std::printf("%d ms%s: median %.3f%% of one core over %zu runs (range %.3f to %.3f), %.1f us per tick; "
              "%.1f received-data events per tick; budget %.2f%%: %s\n",
              phase.interval, phase.motorTest ? " (motor test enabled)" : "", median, phase.percent.size(), lo, hi,
              bench::Median(phase.usPerTick), phase.announcementsPerTick, phase.budgetPercent, pass ? "PASS" : "MISS");
  bench::Row("cpu " + std::to_string(phase.interval) + " ms, " + display,
             bench::Fixed(median, 3) + " % (" + bench::Fixed(lo, 2) + "-" + bench::Fixed(hi, 2) + ", " +
                 std::to_string(phase.percent.size()) + " runs)",
             bench::Fixed(phase.budgetPercent, 2) + " % (budget)", median / phase.budgetPercent,
             "<= " + bench::Fixed(phase.budgetPercent, 2) + " %", pass ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = bench::Option(argc, argv, "--seconds", 5);
  const int runs = int(bench::Option(argc, argv, "--runs", 5));
  // --line-rate 0 (unpaced replies) shows what the pacing costs.
  const int lineRate = int(bench::Option(argc, argv, "--line-rate", 115200, true));
  bench::ChoosePlatform();
  const std::string platform = qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
  const std::string display = bench::DisplayName(argc, argv);
  // The budgets: offscreen draws into memory only; a display server costs more.
  const bool offscreen = platform == "offscreen";
  Phase slow, fast;
  slow.budgetPercent = bench::Option(argc, argv, "--budget-100", offscreen ? 0.5 : 1.0);
  fast.motorTest = true;
  fast.budgetPercent = bench::Option(argc, argv, "--budget-20", offscreen ? 1.5 : 3.0);
  bench::PrivateEnv env;
  TrimdeckApplication app(argc, argv);
  std::printf("bench_cpu: %d runs of %.0f s per phase, taking turns, line rate %s, %s (%s)\n", runs, seconds,
              lineRate > 0 ? std::to_string(lineRate).c_str() : "unpaced", bench::QtLine().c_str(), display.c_str());

  SimProcess sim;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/trimdeck-sim";
  if (!sim.Start(program, env.PortDir().toStdString(), lineRate)) return 1;

  auto form = bench::OpenMonitorWindow(kCom, "bench_cpu");
  if (!form) return 1;

  for (int r = 0; r < runs; ++r) {
    Measure(*form, slow, seconds);
    Measure(*form, fast, seconds);
  }
  Report(slow, display);
  Report(fast, display);
  form->CheckBox[17]->setChecked(false);
  form.reset();
  return env.Errors() ? 1 : 0;
}
