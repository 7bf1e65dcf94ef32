#pragma once
// The simulated controller inside another process: engine and pty on a thread
// of their own, for the tool's simulate mode and the end-to-end tests. Every
// member is safe to call from any thread.

#include <QString>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/SimEngine.h"
#include "sim/SimOptions.h"

class PtyLink;

struct SimLogged {
  std::int64_t usec = 0;             // steady_clock: a request when read, a reply when fully written
  std::vector<std::uint8_t> frame;   // a request as received; a reply as built, never corrupted
  std::vector<std::uint8_t> wire;    // replies: the bytes as sent (stray bytes, flipped bits); empty when dropped
  bool corrupted = false;
  bool dropped = false;
};

class SimController {
 public:
  SimController();
  ~SimController();
  SimController(const SimController&) = delete;
  SimController& operator=(const SimController&) = delete;

  // A fresh engine from `options`, its pty, its port entry (unless
  // options.comNumber is -1) and its thread.
  bool Start(const SimOptions& options, QString* error = nullptr);
  // Ends the thread and removes the port entry. The engine stays readable.
  void Stop();
  bool IsRunning() const;

  QString DevicePath() const;  // /dev/pts/N
  int ComNumber() const;       // 0 when there is no entry
  QString EntryPath() const;   // the COM<n> entry in the port folder

  // Request frames received and replies sent since Start() or ClearLog(); the
  // newest kLogLimit of each are kept.
  static constexpr std::size_t kLogLimit = 100000;
  std::vector<SimLogged> Requests() const;
  std::vector<SimLogged> Replies() const;
  void ClearLog();
  // Until `count` requests (replies) have been logged since Start() or ClearLog().
  bool WaitForRequests(std::size_t count, int timeoutMs);
  bool WaitForReplies(std::size_t count, int timeoutMs);

  // Runs f(SimEngine&) under the engine's lock: read state, change faults,
  // select a profile. Do not Feed it from here while running.
  template <class F>
  auto WithEngine(F&& f) {
    std::lock_guard<std::mutex> lock(engineLock_);
    return f(*engine_);
  }
  int ActiveProfile() const;
  std::array<std::uint16_t, SimEngine::kMotors> Motors() const;
  SimCounters Counters() const;

  // A pulled cable: the pty is closed on both sides we hold, so the tool's
  // open port fails, and the entry goes away. Returns once done.
  void Unplug();
  bool IsUnplugged() const;

 private:
  bool WaitFor(const std::size_t& seen, std::size_t count, int timeoutMs);

  mutable std::mutex control_;  // Start, Stop, Unplug and the link pointer
  mutable std::mutex engineLock_;
  std::unique_ptr<SimEngine> engine_;
  std::unique_ptr<PtyLink> link_;
  std::thread thread_;

  mutable std::mutex logLock_;
  std::condition_variable logged_;
  std::deque<SimLogged> requests_;
  std::deque<SimLogged> replies_;
  std::size_t requestsSeen_ = 0;
  std::size_t repliesSeen_ = 0;
};
