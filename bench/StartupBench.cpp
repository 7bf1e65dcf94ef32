// bench_startup: process start to first frame shown, and peak resident
// memory, for trimdeck's start-up (bench_trimdeck_window) and for a bare Qt
// window (bench_bare_window), run in turns. The clock is CLOCK_MONOTONIC,
// read here just before posix_spawn and in the child at its first frame;
// peak memory is the child's ru_maxrss from wait4.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchCommon.h"

extern char** environ;

namespace {

constexpr double kTarget = 1.2;

struct Run {
  bool ok = false;
  double startupMs = 0;
  double peakKiB = 0;
};

long long MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string OwnFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, std::size_t(n));
  return path.substr(0, path.rfind('/'));
}

Run Launch(const std::string& program, char** env) {
  Run run;
  int out[2];
  if (::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* args[] = {program.c_str(), nullptr};
  pid_t pid = -1;
  const long long t0 = MonotonicNs();
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(args), env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    std::fprintf(stderr, "bench_startup: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    ::close(out[0]);
    return run;
  }
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto at = text.find("frame ");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
    std::fprintf(stderr, "bench_startup: %s did not report a frame (status %d)\n", program.c_str(), status);
    return run;
  }
  run.ok = true;
  run.startupMs = double(std::atoll(text.c_str() + at + 6) - t0) / 1e6;
  run.peakKiB = double(usage.ru_maxrss);   // kilobytes on Linux
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = int(bench::Option(argc, argv, "--runs", 10));
  bench::ChoosePlatform();
  // A private settings file and port folder, so the runs neither read nor
  // change the user's; the system's serial devices are listed as usual.
  char dir[] = "/tmp/trimdeck-bench-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  const std::string settings = std::string(dir) + "/settings.ini", ports = std::string(dir) + "/ports";
  ::mkdir(ports.c_str(), 0700);
  ::setenv("TRIMDECK_SETTINGS", settings.c_str(), 1);
  ::setenv("TRIMDECK_PORT_DIR", ports.c_str(), 1);
  if (!std::getenv("XDG_RUNTIME_DIR")) ::setenv("XDG_RUNTIME_DIR", dir, 1);

  // The same start-up once more without listing the system's serial devices,
  // to show what that listing costs.
  std::vector<std::string> noScanText;
  for (char** e = environ; *e; ++e) noScanText.emplace_back(*e);
  noScanText.emplace_back("TRIMDECK_NO_SYSTEM_PORTS=1");
  std::vector<char*> noScan;
  for (auto& e : noScanText) noScan.push_back(e.data());
  noScan.push_back(nullptr);

  const std::string folder = OwnFolder();
  const std::string programs[3] = {folder + "/bench_trimdeck_window", folder + "/bench_bare_window",
                                   folder + "/bench_trimdeck_window"};
  char** envs[3] = {environ, environ, noScan.data()};
  const char* names[3] = {"trimdeck", "bare Qt window", "trimdeck, no system port listing"};
  std::printf("bench_startup: %d runs each after one warm-up run, QT_QPA_PLATFORM=%s\n", runs,
              std::getenv("QT_QPA_PLATFORM"));

  std::vector<double> ms[3], kib[3];
  for (int i = -1; i < runs; ++i) {
    for (int p = 0; p < 3; ++p) {
      const Run r = Launch(programs[p], envs[p]);
      if (!r.ok) return 1;
      if (i < 0) continue;   // warm-up: the libraries come into the page cache
      ms[p].push_back(r.startupMs);
      kib[p].push_back(r.peakKiB);
    }
  }
  for (int p = 0; p < 3; ++p) {
    std::printf("  %-32s start to first frame: median %.1f ms (min %.1f, max %.1f); peak RSS median %.0f KiB\n",
                names[p], bench::Median(ms[p]), *std::min_element(ms[p].begin(), ms[p].end()),
                *std::max_element(ms[p].begin(), ms[p].end()), bench::Median(kib[p]));
  }
  const double startRatio = bench::Median(ms[0]) / bench::Median(ms[1]);
  const double memRatio = bench::Median(kib[0]) / bench::Median(kib[1]);
  const char* startVerdict = startRatio <= kTarget ? "PASS" : "MISS";
  const char* memVerdict = memRatio <= kTarget ? "PASS" : "MISS";
  std::printf("  trimdeck / bare: start-up %.4f (%s), peak memory %.4f (%s); target <= %.1f\n", startRatio,
              startVerdict, memRatio, memVerdict, kTarget);
  bench::Row("start-up to first frame", bench::Fixed(bench::Median(ms[0]), 1) + " ms",
             bench::Fixed(bench::Median(ms[1]), 1) + " ms (bare)", startRatio, "<= 1.2", startVerdict);
  bench::Row("peak resident memory", bench::Fixed(bench::Median(kib[0]) / 1024, 1) + " MiB",
             bench::Fixed(bench::Median(kib[1]) / 1024, 1) + " MiB (bare)", memRatio, "<= 1.2", memVerdict);

  const double noScanRatio = bench::Median(ms[2]) / bench::Median(ms[1]);
  std::printf("  without the system port listing: start-up %.3f x bare\n", noScanRatio);
  bench::Row("start-up, no port listing", bench::Fixed(bench::Median(ms[2]), 1) + " ms",
             bench::Fixed(bench::Median(ms[1]), 1) + " ms (bare)", noScanRatio, "-", "-");

  std::remove(settings.c_str());
  ::rmdir(ports.c_str());
  ::rmdir(dir);
  return 0;
}
