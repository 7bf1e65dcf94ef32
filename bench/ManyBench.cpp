// bench_many: one trimdeck-cli serving many boards side by side. `backup` of
// 1, 4, 16 and 32 simulated controllers, each on a line paced at 115200
// baud, as one command (--port COM1-COM<n>, one file each in a folder):
// - the wall time for all against one board's (target <= 1.2: the boards
//   are served in parallel, so the wire time of one is the bound);
// - the processor time per board (the program's user + system time over n).
// Clocks: CLOCK_MONOTONIC around posix_spawn and wait4; rusage from wait4.

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchCommon.h"
#include "sim/SimController.h"

extern char** environ;

namespace {

constexpr int kBaud = 115200;

struct Took {
  int exitCode = -1;
  double wallMs = 0;
  double cpuMs = 0;
};

Took Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Took t;
  pid_t pid = -1;
  const std::int64_t start = bench::NowUsec();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "bench_many: cannot start %s: %s\n", argv[0], std::strerror(rc));
    return t;
  }
  int status = 0;
  rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  t.wallMs = double(bench::NowUsec() - start) / 1000.0;
  auto ms = [](const timeval& v) { return double(v.tv_sec) * 1000.0 + double(v.tv_usec) / 1000.0; };
  t.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  t.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = int(bench::Option(argc, argv, "--runs", 3));
  QTemporaryDir dir;
  const QString ports = dir.filePath(QStringLiteral("ports"));
  const QString out = dir.filePath(QStringLiteral("backups"));
  QDir().mkpath(ports);
  QDir().mkpath(out);
  ::setenv("TRIMDECK_PORT_DIR", ports.toLocal8Bit().constData(), 1);
  ::setenv("TRIMDECK_NO_SYSTEM_PORTS", "1", 1);
  const std::string program = bench::OwnFolder() + "/trimdeck-cli";
  std::printf("bench_many: backup of n boards as one command, %d runs each after one warm-up, lines paced at %d baud\n",
              runs, kBaud);

  double one = 0;
  bool failed = false;
  for (const int n : {1, 4, 16, 32}) {
    std::vector<std::unique_ptr<SimController>> sims;
    for (int i = 0; i < n; ++i) {
      sims.push_back(std::make_unique<SimController>());
      SimOptions o;
      o.comNumber = i + 1;
      o.portDir = ports.toStdString();
      o.lineRate = kBaud;
      o.values = std::uint64_t(i + 1);
      QString error;
      if (!sims.back()->Start(o, &error)) {
        std::fprintf(stderr, "bench_many: %s\n", qPrintable(error));
        return 1;
      }
    }
    const std::string range = n == 1 ? "COM1" : "COM1-COM" + std::to_string(n);
    std::vector<double> wall, cpu;
    for (int r = -1; r < runs; ++r) {
      const Took t = Spawn({program, "--port", range, "backup", out.toStdString(), "--force"});
      if (t.exitCode != 0) {
        std::fprintf(stderr, "bench_many: backup of %d boards exited %d\n", n, t.exitCode);
        failed = true;
        break;
      }
      if (r < 0) continue;
      wall.push_back(t.wallMs);
      cpu.push_back(t.cpuMs / n);
    }
    if (wall.empty()) continue;
    const double median = bench::Median(wall);
    if (n == 1) one = median;
    const double ratio = median / one;
    const char* verdict = ratio <= 1.2 ? "PASS" : "MISS";
    std::printf("  %2d board%s: wall median %.1f ms (%.3f of one board's), processor time per board %.1f ms\n", n,
                n == 1 ? "" : "s", median, ratio, bench::Median(cpu));
    bench::Row("trimdeck-cli backup, " + std::to_string(n) + (n == 1 ? " board" : " boards at once"),
               bench::Fixed(median, 1) + " ms, " + bench::Fixed(bench::Median(cpu), 1) + " ms CPU a board",
               n == 1 ? "-" : bench::Fixed(one, 1) + " ms (one board)", n == 1 ? -1 : ratio, n == 1 ? "-" : "<= 1.2",
               n == 1 ? "-" : verdict);
  }
  return failed ? 1 : 0;
}
