// bench_many: one trimdeck-cli serving many boards side by side. `backup` of
// 1, 4, 16 and 32 simulated controllers, each on a line paced at 115200
// baud, as one command (--port COM1-COM<n>, one file each in a folder):
// - the wall time for all against one board's (target <= 1.2: the boards
//   are served in parallel, so the wire time of one is the bound);
// - the processor time per board (the program's user + system time over n).
// Clocks: CLOCK_MONOTONIC around the program's run; rusage from wait4 (bench::Spawn).

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchCommon.h"
#include "sim/SimController.h"

namespace {

constexpr int kBaud = 115200;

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
      const bench::Ran t = bench::Spawn({program, "--port", range, "backup", out.toStdString(), "--force"}, "bench_many");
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
