/*
 * Runs a pseudo-terminal as a serial line in front of a SimEngine. One thread loops in Run: bytes
 * read from the master pass through Receive and Pump into the engine, and its replies wait in
 * outgoing_ until WriteDue sends them. With a line rate set, both directions are queued with due
 * times in steady-clock microseconds, and the nearest one bounds the poll. Stop and unplug
 * requests reach the loop as single bytes on a pipe. Open must come before Register, which links
 * to the device name that Open stored.
 */
#include "sim/PtyLink.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/serial/PortFolder.h"

namespace {

constexpr std::int64_t kTickUsec = 10'000;  // how often the engine sees time pass without bytes

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Leaves -1 behind, so ClosePty can run on an unplug and again in the destructor without closing a
// reused descriptor number.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string ReadLink(const std::string& path) {
  char buf[4096];
  // readlink adds no terminator, so its return value gives the length. A failure becomes an empty
  // string.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Trace times: steady-clock milliseconds with three decimals.
std::string TraceTime(std::int64_t usec) {
  // The remainder is padded to three digits: 1234005 gives 1234 and "5", written as 1234.005.
  std::string frac = std::to_string(usec % 1000);
  return std::to_string(usec / 1000) + '.' + std::string(3 - frac.size(), '0') + frac;
}

void AppendHex(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

}  // namespace

std::int64_t PtyLink::NowUsec() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

PtyLink::PtyLink(SimEngine& engine, std::mutex* engineLock) : engine_(engine), engineLock_(engineLock) {
  int fds[2];
  // Run drains the read end until a read finds it empty, which would block without O_NONBLOCK. If
  // the pipe cannot be made, both ends stay -1 and Open refuses to go on.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
}

PtyLink::~PtyLink() {
  // Run must have returned by now, because the loop uses these descriptors without a lock.
  Unregister();
  ClosePty();
  CloseFd(wakeRead_);
  CloseFd(wakeWrite_);
  if (trace_) std::fclose(trace_);
}

bool PtyLink::Open(std::string* error) {
  auto fail = [&](const char* what) {
    // The message is built before ClosePty, whose close calls could overwrite errno.
    if (error) *error = Errno(what);
    ClosePty();
    return false;
  };
  if (wakeRead_ < 0) return fail("pipe");
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return fail("posix_openpt");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  if (::grantpt(master_) != 0) return fail("grantpt");
  if (::unlockpt(master_) != 0) return fail("unlockpt");
  char name[256];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  // The name is kept after the pty closes; Unregister compares the folder entry with it.
  device_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return fail("open slave");
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) return fail("tcgetattr");
  ::cfmakeraw(&t);
  if (::tcsetattr(slave_, TCSANOW, &t) != 0) return fail("tcsetattr");
  // A blocking master would hold up the loop's timers whenever there is nothing to read or no room
  // to write.
  if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) return fail("fcntl");
  unplugged_ = false;
  return true;
}

void PtyLink::ClosePty() {
  CloseFd(master_);
  CloseFd(slave_);
}

bool PtyLink::Register(const std::string& dir, int comNumber, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (device_.empty()) return fail("no device to register");
  struct stat dirStat;
  if (::stat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode))
    return fail("port folder " + dir + " is not a folder");

  // In the automatic search kTaken moves on to the next number, while kError ends it.
  enum Result { kOk, kTaken, kError };
  std::string why;
  auto claim = [&](int n) {
    const std::string path = dir + "/COM" + std::to_string(n);
    const std::string lockPath = path + PortFolder::kLockSuffix;
    // The number's lock first: held, another simulator runs on it. A lock
    // file nobody holds was left by one that is gone, and so is its entry.
    bool inherited = true;
    // Opening without O_CREAT first tells an existing lock file from one made here. If two
    // simulators race to create it, O_EXCL lets one win and the other gets EEXIST.
    int lock = ::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 && errno == ENOENT) {
      inherited = false;
      lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (lock < 0) {
      if (errno == EEXIST) {
        why = "COM" + std::to_string(n) + " is being taken by another simulator";
        return kTaken;
      }
      why = "cannot write port folder " + dir + ": " + std::strerror(errno);
      return kError;
    }
    auto release = [&](bool removeFile) {
      if (removeFile) ::unlink(lockPath.c_str());
      ::close(lock);
    };
    // A lister tests the lock for a moment; a running owner holds it for good.
    bool locked = false;
    // Up to three tries, with 2 ms after each failure, so a lister's short lock does not make the
    // number look taken.
    for (int attempt = 0; attempt < 3 && !locked; ++attempt) {
      locked = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
      if (!locked) {
        timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
      }
    }
    // flock holds the opened file, not its name. Comparing inode and device rejects a lock on a
    // file that was unlinked, or replaced by a new one, after it was opened.
    struct stat held, named;
    if (!locked || ::fstat(lock, &held) != 0 || ::stat(lockPath.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      // Held, or removed by its owner on the way out while we opened it.
      release(false);
      why = "COM" + std::to_string(n) + " is taken by a running simulator: " + path;
      return kTaken;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      struct stat target;
      // lstat looks at the entry itself and stat follows it, so a link whose stat fails with
      // ENOENT points at a device that is gone.
      const bool dangling = S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) != 0 && errno == ENOENT;
      // The lock file was created just now, so no earlier simulator vouches for this entry. It is
      // left alone, and the new lock file is removed again.
      if (!inherited && !dangling) {
        release(true);
        why = "COM" + std::to_string(n) + " is taken: " + path +
              (S_ISLNK(st.st_mode) ? " -> " + ReadLink(path) : std::string());
        return kTaken;
      }
      ::unlink(path.c_str());  // a simulator that died without cleaning up
    }
    // symlink never replaces an existing name, so an entry made since the lstat above survives and
    // is reported as taken.
    if (::symlink(device_.c_str(), path.c_str()) != 0) {
      const bool taken = errno == EEXIST;
      why = taken ? "COM" + std::to_string(n) + " is taken: " + path
                  : "cannot write port folder " + dir + ": " + std::strerror(errno);
      release(true);
      return taken ? kTaken : kError;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Ownership rests on the flock, not on this text, so a failed write does not fail the claim.
    if (::ftruncate(lock, 0) == 0) {
      [[maybe_unused]] ssize_t w = ::write(lock, pid.data(), pid.size());
    }
    // The descriptor stays open on purpose: closing it would release the flock.
    lock_ = lock;
    lockPath_ = lockPath;
    entry_ = path;
    comNumber_ = n;
    return kOk;
  };

  if (comNumber > 0) return claim(comNumber) == kOk || fail(why);
  for (int n = 32; n >= 1; --n) {
    const Result r = claim(n);
    if (r == kOk) return true;
    if (r == kError) return fail(why);
  }
  return fail("no free COM number in " + dir);
}

void PtyLink::Unregister() {
  if (entry_.empty()) return;
  // The link is removed only while it still points at this device; an entry someone has since
  // replaced stays.
  if (ReadLink(entry_) == device_) ::unlink(entry_.c_str());
  // The lock goes last, still held, so no lister sees the entry without it.
  ::unlink(lockPath_.c_str());
  CloseFd(lock_);
  lockPath_.clear();
  entry_.clear();
  comNumber_ = 0;
}

bool PtyLink::OpenTrace(const std::string& path, std::string* error) {
  // The new file is opened first, so a failure leaves a trace already in use running.
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    if (error) *error = "cannot write trace " + path + ": " + std::strerror(errno);
    return false;
  }
  if (trace_) std::fclose(trace_);
  trace_ = f;
  // Line buffering hands each finished line to the system at once, so the trace can be followed
  // while the loop runs.
  std::setvbuf(trace_, nullptr, _IOLBF, 0);
  std::fputs("# trimdeck-sim trace: ms dir frame [dropped] [corrupted] [noise=N] [wire=bytes as sent]\n", trace_);
  return true;
}

void PtyLink::SetPacing(int lineRate, int replyDelayMs) {
  // Zero means unpaced, and the code that divides by the rate tests for it. Set this before Run,
  // which reads it without a lock.
  lineRate_ = lineRate > 0 ? lineRate : 0;
  replyDelayUsec_ = replyDelayMs > 0 ? std::int64_t(replyDelayMs) * 1000 : 0;
}

void PtyLink::SetEvents(Events events) { events_ = std::move(events); }

void PtyLink::RequestStop() {
  // A stop requested before Run starts waits in the pipe and takes effect on the loop's first
  // pass.
  const char c = 's';
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &c, 1);
}

void PtyLink::RequestUnplug() {
  const char c = 'u';
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &c, 1);
}

bool PtyLink::WaitUnplugged(int timeoutMs) {
  std::unique_lock<std::mutex> lock(unplugLock_);
  // The flag is tested before sleeping, so an unplug already done returns true at once. A timeout
  // returns false.
  return unplugDone_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return unplugged_.load(); });
}

void PtyLink::DoUnplug() {
  if (unplugged_) return;
  // This sets master_ to -1, after which Run skips reading and writing but keeps ticking the
  // engine.
  ClosePty();
  Unregister();  // the device is gone, as a pulled adapter's would be
  outgoing_.clear();
  incoming_.clear();
  if (trace_) std::fprintf(trace_, "%s ! unplugged\n", TraceTime(NowUsec()).c_str());
  {
    // The flag is atomic, but setting it under the mutex keeps the notify from falling between a
    // waiter's test and its sleep.
    std::lock_guard<std::mutex> lock(unplugLock_);
    unplugged_ = true;
  }
  unplugDone_.notify_all();
}

void PtyLink::TraceLine(std::int64_t usec, char direction, const std::vector<std::uint8_t>& bytes,
                        const SimReply* reply) {
  if (!trace_) return;
  std::string line = TraceTime(usec);
  line.push_back(' ');
  line.push_back(direction);
  line.push_back(' ');
  AppendHex(line, bytes);
  if (reply) {
    if (reply->dropped) line += " dropped";
    if (reply->corrupted) line += " corrupted";
    if (reply->noiseBytes) line += " noise=" + std::to_string(reply->noiseBytes);
    // The wire bytes are added only for a reply marked corrupted or noisy; otherwise the frame
    // stands alone.
    if (reply->corrupted || reply->noiseBytes) {
      line += " wire=";
      AppendHex(line, reply->wire);
    }
  }
  line.push_back('\n');
  std::fputs(line.c_str(), trace_);
}

// Makes one pass through the engine: bytes are fed, and n of 0 only lets time pass. Replies are
// taken out under the engine lock, but tracing and callbacks run after it is released, so a
// callback may take that lock itself.
void PtyLink::Pump(const std::uint8_t* data, std::size_t n, std::int64_t nowUsec) {
  std::vector<SimReply> replies;
  {
    std::unique_lock<std::mutex> lock;
    if (engineLock_) lock = std::unique_lock<std::mutex>(*engineLock_);
    // Engine time counts from the start of Run: 1234567 microseconds later is 1234 ms.
    const std::int64_t nowMs = (nowUsec - startUsec_) / 1000;
    if (n)
      engine_.Feed(data, n, nowMs);
    else
      engine_.Tick(nowMs);
    replies = engine_.TakeReplies();
  }
  // The observer set in Run collected these during the Feed above. They are reported before the
  // replies of the same pass are queued.
  for (const auto& frame : requests_) {
    TraceLine(nowUsec, '<', frame, nullptr);
    if (events_.request) events_.request(nowUsec, frame);
  }
  requests_.clear();
  for (SimReply& r : replies) outgoing_.push_back(Outgoing{nowUsec + replyDelayUsec_, std::move(r)});
}

std::int64_t PtyLink::WriteDue(std::int64_t nowUsec, bool* wantWritable) {
  // Ten bits per byte: at 115200 a byte takes about 86.8 microseconds.
  const double byteUsec = lineRate_ ? 10e6 / lineRate_ : 0;
  while (!outgoing_.empty()) {
    // Only the front reply is sent, so replies never interleave, and a later one waits even when
    // it is due.
    Outgoing& o = outgoing_.front();
    if (o.dueUsec > nowUsec) return o.dueUsec;
    const std::vector<std::uint8_t>& wire = o.reply.wire;
    // With nothing on the wire this is 0, so the reply skips pacing and writing and is only traced
    // and reported.
    std::size_t allowed = wire.size() - o.written;
    if (allowed && lineRate_) {
      // A byte reaches the other end once all ten of its bits are on the line.
      if (lineFreeUsec_ < o.dueUsec) lineFreeUsec_ = double(o.dueUsec);
      // lineFreeUsec_ was first raised to the due time, so an idle spell earns no credit. At
      // 115200, 1000 microseconds after it give 11.52, cut to 11 bytes.
      const double ready = (double(nowUsec) - lineFreeUsec_) / byteUsec;
      const std::size_t remaining = allowed;
      allowed = std::min(allowed, ready > 0 ? static_cast<std::size_t>(ready) : std::size_t(0));
      // A USB serial adapter hands over what the line carried once per 1 ms
      // frame, not byte by byte: wait for a frame's worth (or the reply's end).
      const std::size_t perMs = std::max<std::size_t>(1, std::size_t(lineRate_ / 10 / 1000));
      const std::size_t batch = std::min(remaining, perMs);
      // The added microsecond makes up for the truncation, so the loop does not wake just before
      // the batch is complete.
      if (allowed < batch) return static_cast<std::int64_t>(lineFreeUsec_ + double(batch) * byteUsec) + 1;
    }
    if (allowed) {
      const ssize_t n = ::write(master_, wire.data() + o.written, allowed);
      if (n < 0) {
        // The pty has no room, or a signal came in. Asking for POLLOUT brings the loop back, since
        // no time can be given.
        if (errno == EAGAIN || errno == EINTR) {
          *wantWritable = true;
          return -1;
        }
        outgoing_.clear();  // the line is broken; nothing will go out
        return -1;
      }
      o.written += static_cast<std::size_t>(n);
      // Advances by the bytes actually written rather than jumping to now, so late wakeups do not
      // slow the overall rate.
      if (lineRate_) lineFreeUsec_ += double(n) * byteUsec;
      if (o.written < wire.size()) {
        if (static_cast<std::size_t>(n) < allowed) *wantWritable = true;
        if (!lineRate_) return -1;
        continue;  // the pacing check works out when to come back
      }
    }
    TraceLine(nowUsec, '>', o.reply.frame, &o.reply);
    if (events_.reply) events_.reply(nowUsec, o.reply);
    outgoing_.pop_front();
  }
  return -1;
}

void PtyLink::Receive(const std::uint8_t* data, std::size_t n, std::int64_t nowUsec) {
  if (!lineRate_) {
    Pump(data, n, nowUsec);
    return;
  }
  // The line is full duplex: requests come in while replies go out.
  const double byteUsec = 10e6 / lineRate_;
  for (std::size_t i = 0; i < n; ++i) {
    // Each byte starts when the one before it ends, or now if the line was idle. At 9600, three
    // bytes read at time 0 are due at 1041, 2083 and 3125.
    inLineFreeUsec_ = std::max(inLineFreeUsec_, double(nowUsec)) + byteUsec;
    incoming_.push_back(Incoming{static_cast<std::int64_t>(inLineFreeUsec_), data[i]});
  }
  ReceiveDue(nowUsec);
}

std::int64_t PtyLink::ReceiveDue(std::int64_t nowUsec) {
  std::uint8_t due[256];
  while (!incoming_.empty() && incoming_.front().dueUsec <= nowUsec) {
    std::size_t n = 0;
    // Due bytes go to the engine in chunks of up to 256 and in arrival order; the rest stay
    // queued.
    while (n < sizeof due && !incoming_.empty() && incoming_.front().dueUsec <= nowUsec) {
      due[n++] = incoming_.front().byte;
      incoming_.pop_front();
    }
    Pump(due, n, nowUsec);
  }
  return incoming_.empty() ? -1 : incoming_.front().dueUsec;
}

void PtyLink::Run() {
  startUsec_ = NowUsec();
  auto withEngine = [this](auto&& f) {
    std::unique_lock<std::mutex> lock;
    if (engineLock_) lock = std::unique_lock<std::mutex>(*engineLock_);
    f();
  };
  withEngine([this] {
    // The observer runs inside Feed with the engine lock held, so it only stores the frame for
    // Pump to report.
    engine_.SetRequestObserver([this](const std::vector<std::uint8_t>& frame) { requests_.push_back(frame); });
  });
  bool stop = false;
  std::int64_t nextTick = startUsec_;
  std::uint8_t buf[4096];
  while (!stop) {
    std::int64_t now = NowUsec();
    if (now >= nextTick) {
      Pump(nullptr, 0, now);
      // Counting from now means a late pass makes one tick, not a burst to catch up.
      nextTick = now + kTickUsec;
    }
    const std::int64_t arrives = ReceiveDue(now);
    bool wantWritable = false;
    const std::int64_t due = master_ >= 0 ? WriteDue(now, &wantWritable) : -1;
    std::int64_t wake = nextTick;
    if (due >= 0 && due < wake) wake = due;
    if (arrives >= 0 && arrives < wake) wake = arrives;

    // POLLOUT is requested only after a write fell short; otherwise a writable master would wake
    // the loop constantly.
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master_, short(POLLIN | (wantWritable ? POLLOUT : 0)), 0}};
    const nfds_t count = master_ >= 0 ? 2 : 1;
    // A wake time already past becomes 0, which polls without sleeping.
    const std::int64_t wait = std::max<std::int64_t>(wake - now, 0);
    timespec ts{static_cast<time_t>(wait / 1'000'000), static_cast<long>((wait % 1'000'000) * 1000)};
    if (::ppoll(fds, count, &ts, nullptr) < 0 && errno != EINTR) break;

    // Commands come before data. An unplug here closes the master, which is why master_ is tested
    // again below.
    if (fds[0].revents & POLLIN) {
      char cmds[64];
      ssize_t n;
      while ((n = ::read(wakeRead_, cmds, sizeof cmds)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          if (cmds[i] == 's') stop = true;
          if (cmds[i] == 'u') DoUnplug();
        }
      }
    }
    if (count == 2 && master_ >= 0 && (fds[1].revents & POLLIN)) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        // The poll may have slept since `now` was taken, so arrival times need a fresh clock
        // reading.
        Receive(buf, static_cast<std::size_t>(n), NowUsec());
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // Not expected while our own slave descriptor is open; do not spin on it.
        timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
      }
    }
  }
  // The observer captures this link, so it is removed before the link can be destroyed under an
  // engine that lives on.
  withEngine([this] { engine_.SetRequestObserver(nullptr); });
}
