// bench_startup: process start to first frame shown, and peak resident
// memory, for trimdeck's start-up (bench_trimdeck_window) against a bare Qt
// window (bench_bare_window). The two run as adjacent pairs, taking turns
// at going first, all pinned to the same processor cores, and the figure is
// the median of the pairs' ratios: a noisy moment spoils one pair, not the
// result. The clock is CLOCK_MONOTONIC, read here just before posix_spawn
// and in the child at its first frame; peak memory is the child's ru_maxrss
// from wait4.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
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

struct Run {
  bool ok = false;
  double startupMs = 0;
  double readyMs = -1;   // first frame to the pages built, when reported
  double peakKiB = 0;
};

long long MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long Stamp(const std::string& text, const char* what) {
  const std::string key = std::string(what) + " ";
  const auto at = text.find(key);
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

Run Launch(const std::string& program) {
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
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(args), environ);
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
  const long long frame = Stamp(text, "frame"), ready = Stamp(text, "ready");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || frame < 0) {
    std::fprintf(stderr, "bench_startup: %s did not report a frame (status %d)\n", program.c_str(), status);
    return run;
  }
  run.ok = true;
  run.startupMs = double(frame - t0) / 1e6;
  if (ready >= 0) run.readyMs = double(ready - frame) / 1e6;
  run.peakKiB = double(usage.ru_maxrss);   // kilobytes on Linux
  return run;
}

// "2,3" or "2-3"; empty when malformed.
std::vector<int> ParseCpus(const std::string& text) {
  std::vector<int> cpus;
  std::size_t i = 0;
  while (i < text.size()) {
    char* end = nullptr;
    const long a = std::strtol(text.c_str() + i, &end, 10);
    if (end == text.c_str() + i || a < 0) return {};
    long b = a;
    i = std::size_t(end - text.c_str());
    if (i < text.size() && text[i] == '-') {
      b = std::strtol(text.c_str() + i + 1, &end, 10);
      if (b < a) return {};
      i = std::size_t(end - text.c_str());
    }
    for (long c = a; c <= b; ++c) cpus.push_back(int(c));
    if (i < text.size() && text[i] != ',') return {};
    if (i < text.size()) ++i;
  }
  return cpus;
}

std::string CpuList(const std::vector<int>& cpus) {
  std::string s;
  for (int c : cpus) s += (s.empty() ? "" : ",") + std::to_string(c);
  return s;
}

// Pins this process, and so every child, to `cpus`; without a choice, to the
// last two cores it may run on.
bool Pin(std::vector<int>& cpus) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  if (cpus.empty())
    for (int c = CPU_SETSIZE - 1; c >= 0 && cpus.size() < 2; --c)
      if (CPU_ISSET(c, &allowed)) cpus.insert(cpus.begin(), c);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

const char* Arg(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = int(bench::Option(argc, argv, "--pairs", 40));
  bench::ChoosePlatform();
  const std::string platform = std::getenv("QT_QPA_PLATFORM");
  // The display the figures are named after ("Xvfb", "offscreen").
  const std::string display = bench::DisplayName(argc, argv);
  const double target = bench::Option(argc, argv, "--target", platform == "offscreen" ? 1.35 : 1.2);
  std::vector<int> cpus;
  if (const char* c = Arg(argc, argv, "--cpus")) {
    cpus = ParseCpus(c);
    if (cpus.empty()) {
      std::fprintf(stderr, "--cpus wants a list such as 2,3 or 4-5, not \"%s\"\n", c);
      return 2;
    }
  }
  if (!Pin(cpus)) {
    std::fprintf(stderr, "bench_startup: cannot pin to cores %s: %s\n", CpuList(cpus).c_str(), std::strerror(errno));
    return 1;
  }

  // A private settings file and port folder, so the runs neither read nor
  // change the user's; the system's serial devices are listed as usual.
  char dir[] = "/tmp/trimdeck-bench-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  const std::string settings = std::string(dir) + "/settings.ini", ports = std::string(dir) + "/ports";
  ::mkdir(ports.c_str(), 0700);
  ::setenv("TRIMDECK_SETTINGS", settings.c_str(), 1);
  ::setenv("TRIMDECK_PORT_DIR", ports.c_str(), 1);
  if (!std::getenv("XDG_RUNTIME_DIR")) ::setenv("XDG_RUNTIME_DIR", dir, 1);

  const std::string folder = bench::OwnFolder();
  const std::string trimdeck = folder + "/bench_trimdeck_window", bare = folder + "/bench_bare_window";
  std::printf("bench_startup: %d pairs after one warm-up pair, QT_QPA_PLATFORM=%s (%s), cores %s\n", pairs,
              platform.c_str(), display.c_str(), CpuList(cpus).c_str());

  std::vector<double> ms[2], kib[2], ratios, kibRatios, ready;
  for (int i = -1; i < pairs; ++i) {
    Run r[2];
    // Taking turns at going first: neither program always finds the caches
    // as the other left them.
    for (int k = 0; k < 2; ++k) {
      const int p = (i % 2 == 0) ? k : 1 - k;
      r[p] = Launch(p == 0 ? trimdeck : bare);
      if (!r[p].ok) return 1;
    }
    if (i < 0) continue;   // warm-up: the libraries come into the page cache
    for (int p = 0; p < 2; ++p) {
      ms[p].push_back(r[p].startupMs);
      kib[p].push_back(r[p].peakKiB);
    }
    ratios.push_back(r[0].startupMs / r[1].startupMs);
    kibRatios.push_back(r[0].peakKiB / r[1].peakKiB);
    if (r[0].readyMs >= 0) ready.push_back(r[0].readyMs);
  }
  const char* names[2] = {"trimdeck", "bare Qt window"};
  for (int p = 0; p < 2; ++p)
    std::printf("  %-16s start to first frame: median %.1f ms (min %.1f, max %.1f); peak RSS median %.0f KiB\n",
                names[p], bench::Median(ms[p]), *std::min_element(ms[p].begin(), ms[p].end()),
                *std::max_element(ms[p].begin(), ms[p].end()), bench::Median(kib[p]));
  const double ratio = bench::Median(ratios), memRatio = bench::Median(kibRatios);
  std::printf("  per pair trimdeck / bare: median %.3f (quartiles %.3f, %.3f; min %.3f, max %.3f)\n", ratio,
              bench::Percentile(ratios, 25), bench::Percentile(ratios, 75),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  if (!ready.empty())
    std::printf("  trimdeck's pages built %.1f ms (median) after its first frame\n", bench::Median(ready));
  const char* verdict = ratio <= target ? "PASS" : "MISS";
  const char* memVerdict = memRatio <= 1.2 ? "PASS" : "MISS";
  std::printf("  start-up %.3f x bare (target <= %.2f: %s), peak memory %.3f x bare (target <= 1.2: %s)\n", ratio,
              target, verdict, memRatio, memVerdict);
  bench::Row("start-up to first frame, " + display, bench::Fixed(bench::Median(ms[0]), 1) + " ms",
             bench::Fixed(bench::Median(ms[1]), 1) + " ms (bare; median of " + std::to_string(pairs) + " pairs)",
             ratio, "<= " + bench::Fixed(target, 2), verdict);
  if (!ready.empty())
    bench::Row("first frame to pages built, " + display, bench::Fixed(bench::Median(ready), 1) + " ms", "-", -1,
               "-", "-");
  bench::Row("peak resident memory, " + display, bench::Fixed(bench::Median(kib[0]) / 1024, 1) + " MiB",
             bench::Fixed(bench::Median(kib[1]) / 1024, 1) + " MiB (bare)", memRatio, "<= 1.2", memVerdict);

  std::remove(settings.c_str());
  ::rmdir(ports.c_str());
  ::rmdir(dir);
  return 0;
}
