// bench_cli: trimdeck-cli against the simulated controller on a line paced
// at 115200 baud.
// - backup --all, process start to exit, against its bound: the wire time of
//   every request and reply it exchanged (10 bits a byte at 115200) plus the
//   50 ms pause after each profile switch;
// - start-up, process start to its first request on the line, against
//   bench_bare_core (a Qt Core program that only opens the port and writes
//   one request).
// Both clocks are CLOCK_MONOTONIC: here before posix_spawn, in the
// simulator when it reads a request.

#include <QDir>
#include <QTemporaryDir>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchCommon.h"
#include "sim/SimController.h"

namespace {

constexpr int kCom = 30;
constexpr int kBaud = 115200;

}  // namespace

int main(int argc, char** argv) {
  const int runs = int(bench::Option(argc, argv, "--runs", 10));
  QTemporaryDir dir;
  const QString ports = dir.filePath(QStringLiteral("ports"));
  QDir().mkpath(ports);
  ::setenv("TRIMDECK_PORT_DIR", ports.toLocal8Bit().constData(), 1);
  ::setenv("TRIMDECK_NO_SYSTEM_PORTS", "1", 1);

  SimController sim;
  SimOptions o;
  o.comNumber = kCom;
  o.portDir = ports.toStdString();
  o.lineRate = kBaud;
  QString error;
  if (!sim.Start(o, &error)) {
    std::fprintf(stderr, "bench_cli: %s\n", qPrintable(error));
    return 1;
  }
  const std::string folder = bench::OwnFolder();
  const std::string cliProgram = folder + "/trimdeck-cli", bare = folder + "/bench_bare_core";
  const std::string port = "COM" + std::to_string(kCom), file = dir.filePath(QStringLiteral("all.json")).toStdString();
  std::printf("bench_cli: %d runs each after one warm-up run, replies paced at %d baud\n", runs, kBaud);

  // backup --all.
  std::vector<double> took, bound;
  for (int i = -1; i < runs; ++i) {
    sim.ClearLog();
    const bench::Ran ran = bench::Spawn({cliProgram, "--port", port, "backup", file, "--all", "--force"}, "bench_cli");
    if (ran.exitCode != 0) {
      std::fprintf(stderr, "bench_cli: backup --all exited %d\n", ran.exitCode);
      return 1;
    }
    const auto requests = sim.Requests();
    const bench::WireBound wire = bench::BackupWireBound(requests, sim.Replies(), kBaud);
    if (i < 0) continue;
    took.push_back(ran.wallMs);
    bound.push_back(wire.boundMs);
    if (i == 0)
      std::printf("  backup --all: %zu requests, %d profile switches, wire %.1f ms\n", requests.size(), wire.switches,
                  wire.wireMs);
  }
  const double backupRatio = bench::Median(took) / bench::Median(bound);
  const char* backupVerdict = backupRatio <= 1.5 ? "PASS" : "MISS";
  std::printf("  backup --all, start to exit: median %.1f ms against a bound of %.1f ms: %.3f (%s); target <= 1.5\n",
              bench::Median(took), bench::Median(bound), backupRatio, backupVerdict);
  bench::Row("trimdeck-cli backup --all", bench::Fixed(bench::Median(took), 1) + " ms",
             bench::Fixed(bench::Median(bound), 1) + " ms (wire time + 50 ms a switch)", backupRatio, "<= 1.5",
             backupVerdict);

  // Start-up to the first request, in turns with the bare program.
  std::vector<double> first[2];
  const std::string device = sim.DevicePath().toStdString();
  const std::vector<std::string> programs[2] = {{cliProgram, "--port", port, "status"}, {bare, device}};
  for (int i = -1; i < runs; ++i) {
    for (int p = 0; p < 2; ++p) {
      sim.ClearLog();
      const bench::Ran ran = bench::Spawn(programs[p], "bench_cli");
      if (ran.exitCode != 0 || !sim.WaitForRequests(1, 5000)) {
        std::fprintf(stderr, "bench_cli: %s sent no request\n", programs[p][0].c_str());
        return 1;
      }
      if (i >= 0) first[p].push_back(double(sim.Requests().front().usec - ran.startUsec) / 1000.0);
    }
  }
  const double startRatio = bench::Median(first[0]) / bench::Median(first[1]);
  const char* startVerdict = startRatio <= 1.2 ? "PASS" : "MISS";
  std::printf("  start to first request: trimdeck-cli median %.2f ms, bare Qt Core program %.2f ms: %.3f (%s); "
              "target <= 1.2\n",
              bench::Median(first[0]), bench::Median(first[1]), startRatio, startVerdict);
  bench::Row("trimdeck-cli start-up to first request", bench::Fixed(bench::Median(first[0]), 2) + " ms",
             bench::Fixed(bench::Median(first[1]), 2) + " ms (bare Qt Core)", startRatio, "<= 1.2", startVerdict);
  return 0;
}
