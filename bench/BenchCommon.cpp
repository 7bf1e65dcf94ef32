/*
 * Gives the bench programs their measuring tools: it runs and times child processes, isolates the
 * window's settings and ports, computes bounds and statistics, and prints result rows. Times taken
 * here and in Spawn come from one steady clock, so they can be subtracted from each other. The
 * environment has to be set up first, because ChoosePlatform and PrivateEnv work through variables
 * that are read later. Samples then pass through Median or Percentile and Fixed into Row, which
 * writes to stdout, while errors go to stderr.
 */
#include "bench/BenchCommon.h"
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "backup/Steps.h"
#include "platform/ErrorBox.h"
#include "proto/Protocol.h"
#include "sim/SimController.h"

extern char** environ;

namespace bench {

Ran Spawn(const std::vector<std::string>& args, const char* bench) {
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which outlive the call; the array must end in a
  // null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Ran t;
  pid_t pid = -1;
  t.startUsec = NowUsec();
  // posix_spawn returns the error number instead of setting errno, and takes argv[0] as a path
  // without searching PATH.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "%s: cannot start %s: %s\n", bench, argv[0], std::strerror(rc));
    return t;
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where getrusage would sum all children waited for;
  // a signal only restarts the wait.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  t.wallMs = double(NowUsec() - t.startUsec) / 1000.0;
  auto ms = [](const timeval& v) { return double(v.tv_sec) * 1000.0 + double(v.tv_usec) / 1000.0; };
  t.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  t.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

std::int64_t NowUsec() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Must run before the QApplication is constructed, which reads the variable. An empty DISPLAY
// counts as none.
void ChoosePlatform() {
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
}

PrivateEnv::PrivateEnv() {
  // The user's own folder, as the window requires of a port folder.
  QDir(m_dir.path()).mkdir(QStringLiteral("ports"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("TRIMDECK_SETTINGS", (m_dir.path() + QStringLiteral("/settings.ini")).toLocal8Bit());
  qputenv("TRIMDECK_PORT_DIR", PortDir().toLocal8Bit());
  qputenv("TRIMDECK_NO_SYSTEM_PORTS", "1");
  ErrorBox::SetSink([this](const QString& text) {
    ++m_errors;
    std::fprintf(stderr, "error box: %s\n", qPrintable(text));
  });
}

// The sink captures `this`, so it must be removed before the object goes.
PrivateEnv::~PrivateEnv() { ErrorBox::SetSink({}); }

QString PrivateEnv::PortDir() const { return m_dir.path() + QStringLiteral("/ports"); }

void RunEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The first match decides, and a name without a following value is ignored. Trailing characters,
// as in "10x", end the program with code 2.
double Option(int argc, char** argv, const char* name, double fallback, bool zeroOk) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) != name) continue;
    char* end = nullptr;
    const double v = std::strtod(argv[i + 1], &end);
    if (end != argv[i + 1] && *end == '\0' && (v > 0 || (zeroOk && v == 0))) return v;
    std::fprintf(stderr, "%s wants a %s number, not \"%s\"\n", name, zeroOk ? "non-negative" : "positive",
                 argv[i + 1]);
    std::exit(2);
  }
  return fallback;
}

WireBound BackupWireBound(const std::vector<SimLogged>& requests, const std::vector<SimLogged>& replies, int baud) {
  WireBound b;
  double bytes = 0;
  for (const auto* frames : {&requests, &replies})
    for (const SimLogged& f : *frames) bytes += double(f.frame.size());
  // Byte 4 of a frame is its command; shorter frames are not counted.
  for (const SimLogged& r : requests) b.switches += r.frame.size() > 4 && r.frame[4] == cmdSelectProfile;
  // 1152 bytes at 115200 baud take 100 ms; two switches raise the bound to 200 ms.
  b.wireMs = bytes * 10.0 * 1000.0 / baud;
  b.boundMs = b.wireMs + b.switches * backup::kProfileSwitchPauseMs;
  return b;
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 50); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Ten values at p = 50 give rank 5, index 4: the lower middle value, not an average. p = 0 gives
  // rank 0, which is mapped to the first.
  const double rank = std::ceil(p / 100.0 * double(v.size()));
  const std::size_t i = rank < 1 ? 0 : std::min(v.size() - 1, std::size_t(rank) - 1);
  return v[i];
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

void Row(const std::string& figure, const std::string& value, const std::string& bound, double ratio,
         const std::string& target, const std::string& verdict) {
  const std::string shown = ratio < 0 ? "-" : ratio >= 100 ? Fixed(ratio, 0) : Fixed(ratio, 4);
  std::printf("@row %s|%s|%s|%s|%s|%s\n", figure.c_str(), value.c_str(), bound.c_str(), shown.c_str(),
              target.c_str(), verdict.c_str());
  std::fflush(stdout);
}

std::string QtLine() {
  std::string s = "Qt ";
  s += qVersion();
  // Without an application object there is no platform to name.
  if (qApp) s += ", platform " + QGuiApplication::platformName().toStdString();
  return s;
}

std::string DisplayName(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--display-name") return argv[i + 1];
  return qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
}

std::string OwnFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink adds no terminator, so the length comes from `n`.
  std::string path(buf, std::size_t(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace bench
