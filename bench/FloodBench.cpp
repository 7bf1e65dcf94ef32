// bench_flood: a controller that floods the window with replies, on a bare
// pseudo-terminal. How long the window goes without returning to its event
// loop (so without repainting or taking a click), and what it sends back.
//
// The window is shown with its port open and polling, as a user has it. A
// 1 ms timer on the window thread records the longest gap between its ticks
// while the flood is applied; a writer thread plays the controller and reads
// what the window sends. Floods:
//   status    600 status replies whose profile byte alternates 1, 0, 1, ...
//             after one " Read Config" click: profile switches sent, pauses
//   servo     the servo configuration reply, repeated for 64 KiB (servo tab)
//   misc      the misc configuration reply, repeated for 64 KiB (misc tab)
//   monitor   RC channel replies, repeated for 64 KiB (monitor tab)
// A gap includes the repaint that follows a slice of replies.

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "bench/BenchCommon.h"
#include "proto/Protocol.h"
#include "platform/Application.h"
#include "platform/serial/TAfComPort.h"
#include "platform/widgets/RadioGroup.h"

namespace {

constexpr int kCom = 5;
constexpr double kBoundMs = 250;

struct Pty {
  int master = -1;
  int slave = -1;   // held, so the master never reads EIO
  QString slavePath;
  bool Open(const QString& portDir) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    slavePath = QString::fromLocal8Bit(::ptsname(master));
    slave = ::open(slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    return slave >= 0 && QFile::link(slavePath, portDir + QStringLiteral("/COM%1").arg(kCom));
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

std::vector<std::uint8_t> Reply(std::uint8_t command, std::vector<std::uint8_t> payload) {
  return proto::buildFrame(proto::kReply, command, payload);
}

// Request codes in what the window wrote.
std::vector<int> Commands(const std::vector<std::uint8_t>& bytes) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i + 6 <= bytes.size() && bytes[i] == '$' && bytes[i + 1] == 'K' && bytes[i + 2] == '<') {
    out.push_back(bytes[i + 4]);
    i += 6 + bytes[i + 3];
  }
  return out;
}

struct Result {
  double longestGapMs = 0;
  double totalMs = 0;
  std::vector<int> sent;
};

// Writes `flood` from the controller's end while the window runs; returns
// once all of it is written and `applied` holds (or after 20 s), and the
// window has had 200 ms more to answer.
Result Run(Pty& pty, const std::vector<std::uint8_t>& flood, const std::function<bool()>& applied) {
  Result r;
  std::atomic<bool> stop{false}, written{false};
  std::vector<std::uint8_t> got;
  std::thread controller([&] {
    std::size_t done = 0;
    std::uint8_t buf[4096];
    while (!stop) {
      if (done < flood.size()) {
        const ssize_t n = ::write(pty.master, flood.data() + done, flood.size() - done);
        if (n > 0) done += std::size_t(n);
        if (done == flood.size()) written = true;
      }
      const ssize_t n = ::read(pty.master, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
      if (n <= 0) ::usleep(100);
    }
  });

  QElapsedTimer total, gap;
  total.start();
  gap.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    r.longestGapMs = std::max(r.longestGapMs, double(gap.nsecsElapsed()) / 1e6);
    gap.restart();
  });
  tick.start();
  while (!(written && applied()) && total.elapsed() < 20000) bench::RunEventsFor(1);
  r.totalMs = double(total.nsecsElapsed()) / 1e6;
  bench::RunEventsFor(200);   // what the window still sends in answer
  tick.stop();
  stop = true;
  controller.join();
  r.sent = Commands(got);
  return r;
}

std::vector<std::uint8_t> Repeat(const std::vector<std::uint8_t>& frame, std::size_t bytes) {
  std::vector<std::uint8_t> out;
  while (out.size() < bytes) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ChoosePlatform();
  bench::PrivateEnv env;
  TrimdeckApplication app(argc, argv);
  std::printf("bench_flood: %s\n", bench::QtLine().c_str());
  Pty pty;
  if (!pty.Open(env.PortDir())) {
    std::fprintf(stderr, "bench_flood: no pseudo-terminal\n");
    return 1;
  }
  TForm1 form;
  form.show();
  form.PreselectPort(kCom);
  form.Button1Click();
  if (!form.AfComPort1->Connected()) {
    std::fprintf(stderr, "bench_flood: the window did not open COM%d\n", kCom);
    return 1;
  }
  bool ok = true;

  // Status flood after one read click.
  {
    int moved = 0;
    QObject::connect(form.RadioGroup1, &TRadioGroup::Click, [&] { ++moved; });
    form.Button2Click();
    std::vector<std::uint8_t> flood;
    constexpr int kReplies = 600;
    for (int i = 0; i < kReplies; ++i) {
      std::vector<std::uint8_t> payload(11, 0);
      payload[10] = std::uint8_t(i % 2 == 0 ? 1 : 0);
      const auto f = Reply(cmdStatus, payload);
      flood.insert(flood.end(), f.begin(), f.end());
    }
    const Result r = Run(pty, flood, [&] { return moved >= kReplies; });
    const long switches = std::count(r.sent.begin(), r.sent.end(), int(cmdSelectProfile));
    const long reads = std::count(r.sent.begin(), r.sent.end(), int(cmdStatus));
    std::printf("status flood: %d replies (%zu bytes), selection moved %d times, %ld profile switches, "
                "%ld status requests after the click, applied in %.1f ms, longest event-loop gap %.2f ms\n",
                kReplies, flood.size(), moved, switches, reads, r.totalMs, r.longestGapMs);
    bench::Row("status flood, profile switches", std::to_string(switches), "1 (one per user action)",
               double(switches), "= 1", switches == 1 ? "PASS" : "MISS");
    bench::Row("status flood, longest event-loop gap", bench::Fixed(r.longestGapMs, 2) + " ms",
               bench::Fixed(kBoundMs, 0) + " ms", r.longestGapMs / kBoundMs, "< 250 ms",
               r.longestGapMs < kBoundMs ? "PASS" : "MISS");
    ok = ok && moved >= kReplies;
  }

  // Configuration and monitor floods, each on the tab that shows it.
  struct Flood {
    const char* name;
    int tab;
    std::vector<std::uint8_t> frame;
  };
  std::vector<std::uint8_t> servo(proto::kServoConfSize), misc(proto::kMiscConfSize), rc(28);
  for (int s = 0; s < 8; ++s) {
    servo[7 * s + 0] = 0xE8, servo[7 * s + 1] = 0x03;   // 1000
    servo[7 * s + 2] = 0xD0, servo[7 * s + 3] = 0x07;   // 2000
  }
  for (int c = 0; c < 14; ++c) rc[2 * c] = 0xDC, rc[2 * c + 1] = 0x05;
  const std::vector<Flood> floods = {{"servo", 0, Reply(cmdServoConf, servo)},
                                     {"misc", 1, Reply(cmdMiscConf, misc)},
                                     {"monitor", 2, Reply(cmdRcChannels, rc)}};
  for (const Flood& f : floods) {
    form.TabControl1->SetTabIndex(f.tab);
    const std::vector<std::uint8_t> flood = Repeat(f.frame, 64 * 1024);
    const std::size_t count = flood.size() / f.frame.size();
    // Through when nothing is left unread, on either side of the port.
    const Result r = Run(pty, flood, [&] {
      int queued = 0;
      ::ioctl(pty.slave, FIONREAD, &queued);
      return form.AfComPort1->InCount() == 0 && queued == 0;
    });
    std::printf("%s flood: %zu replies (%zu bytes), through in %.1f ms, longest event-loop gap %.2f ms\n",
                f.name, count, flood.size(), r.totalMs, r.longestGapMs);
    bench::Row(std::string(f.name) + " flood, longest event-loop gap", bench::Fixed(r.longestGapMs, 2) + " ms",
               bench::Fixed(kBoundMs, 0) + " ms", r.longestGapMs / kBoundMs, "< 250 ms",
               r.longestGapMs < kBoundMs ? "PASS" : "MISS");
  }
  return ok && env.Errors() == 0 ? 0 : 1;
}
