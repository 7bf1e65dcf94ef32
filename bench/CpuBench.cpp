// bench_cpu: the window's processor time while it polls the monitor page, at
// 100 ms and at 20 ms with the motor test enabled. The controller is
// trimdeck-sim in a child process (replies paced at 115200 baud), so only
// the window's own work is counted: user plus system time of this process
// (all its threads) over each phase, per second of wall time.

#include <QCheckBox>
#include <QCoreApplication>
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

void Measure(TForm1& form, bool motorTest, double seconds, double budgetPercent) {
  form.CheckBox[17]->setChecked(motorTest);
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

  const int interval = form.Timer1->Interval();
  const double percent = 100.0 * cpu / wall;
  const bool pass = percent < budgetPercent;
  const std::string name = "cpu " + std::to_string(interval) + " ms";
  std::printf("%d ms%s: %.3f s processor time over %.3f s, %d ticks: %.3f%% of one core, %.1f us per tick\n",
              interval, motorTest ? " (motor test enabled)" : "", cpu, wall, ticks, percent,
              ticks ? cpu * 1e6 / ticks : 0.0);
  // The simulated line hands over reply bytes as they come due, a few at a
  // time, so the window wakes for nearly every byte.
  std::printf("  %d received-data events, %.1f per tick\n", announcements,
              ticks ? double(announcements) / ticks : 0.0);
  std::printf("  budget %.0f%% of one core; ratio %.3f: %s\n", budgetPercent, percent / budgetPercent,
              pass ? "PASS" : "MISS");
  bench::Row(name, bench::Fixed(percent, 3) + " %", bench::Fixed(budgetPercent, 0) + " % (budget)",
             percent / budgetPercent, "< " + bench::Fixed(budgetPercent, 0) + " %", pass ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = bench::Option(argc, argv, "--seconds", 10);
  // --line-rate 0 (unpaced replies) shows what the byte-by-byte pacing costs.
  const int lineRate = int(bench::Option(argc, argv, "--line-rate", 115200, true));
  bench::ChoosePlatform();
  bench::PrivateEnv env;
  TrimdeckApplication app(argc, argv);
  std::printf("bench_cpu: %.0f s per phase, line rate %s, %s\n", seconds,
              lineRate > 0 ? std::to_string(lineRate).c_str() : "unpaced", bench::QtLine().c_str());

  SimProcess sim;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/trimdeck-sim";
  if (!sim.Start(program, env.PortDir().toStdString(), lineRate)) return 1;

  auto form = std::make_unique<TForm1>();
  form->show();
  form->PreselectPort(kCom);
  form->Button1Click();
  form->TabControl1->SetTabIndex(TForm1::kMonitorTab);
  if (!form->AfComPort1->Connected()) {
    std::fprintf(stderr, "bench_cpu: the window did not open COM%d\n", kCom);
    return 1;
  }

  Measure(*form, false, seconds, 1.0);
  Measure(*form, true, seconds, 3.0);
  form->CheckBox[17]->setChecked(false);
  form.reset();
  return env.Errors() ? 1 : 0;
}
