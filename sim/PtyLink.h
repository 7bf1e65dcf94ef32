#pragma once
// The simulated controller's end of the line: a pseudo-terminal whose slave
// side the tool opens like a serial port, registered as COM<n> in the port
// folder. Run() is the whole I/O loop: requests from the master into the
// engine, replies back out, both directions paced like a real line when
// asked.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimEngine.h"

class PtyLink {
 public:
  // Called on the loop's thread, with no lock held. Times are steady_clock
  // microseconds: a request when it was read, a reply when its last byte was
  // written (a dropped one when it was due).
  struct Events {
    std::function<void(std::int64_t usec, const std::vector<std::uint8_t>& frame)> request;
    std::function<void(std::int64_t usec, const SimReply& reply)> reply;
  };

  // `engineLock`, when given, is held whenever the loop touches the engine.
  explicit PtyLink(SimEngine& engine, std::mutex* engineLock = nullptr);
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  // Creates the pseudo-terminal, raw, and keeps a slave descriptor of its own:
  // without one the master reads EIO whenever the tool has the port closed.
  bool Open(std::string* error);

  // Adds COM<comNumber> -> the slave device to the folder `dir`, and holds
  // an flock on COM<comNumber>.lock beside it while registered. comNumber 0
  // takes the first free number from 32 down. A number whose lock another
  // simulator holds is taken. An entry whose lock nobody holds, or that
  // points at a device that is gone, is stale and replaced; any other entry
  // (one made by hand) is taken.
  bool Register(const std::string& dir, int comNumber, std::string* error);
  // Removes the entry, if it is still ours.
  void Unregister();

  bool OpenTrace(const std::string& path, std::string* error);
  void SetPacing(int lineRate, int replyDelayMs);
  void SetEvents(Events events);

  const std::string& DevicePath() const { return device_; }
  int ComNumber() const { return comNumber_; }
  const std::string& EntryPath() const { return entry_; }

  // The loop; returns after RequestStop().
  void Run();
  // Both only write a byte to a pipe: RequestStop() is safe in a signal handler.
  void RequestStop();
  void RequestUnplug();
  // The loop has closed the pty (a pulled cable) and removed the entry.
  bool WaitUnplugged(int timeoutMs);
  bool Unplugged() const { return unplugged_; }

  static std::int64_t NowUsec();

 private:
  struct Outgoing {
    std::int64_t dueUsec;
    SimReply reply;
    std::size_t written = 0;
  };
  struct Incoming {
    std::int64_t dueUsec;   // when its last bit has come in
    std::uint8_t byte;
  };

  void Pump(const std::uint8_t* data, std::size_t n, std::int64_t nowUsec);
  // Writes what is due; returns when to come back (or -1: nothing waits on time).
  std::int64_t WriteDue(std::int64_t nowUsec, bool* wantWritable);
  // Takes bytes read from the master: at once when unpaced, else as the line
  // would deliver them, one byte time after another.
  void Receive(const std::uint8_t* data, std::size_t n, std::int64_t nowUsec);
  // Hands the bytes that have arrived to the engine; returns when the next
  // one does (or -1).
  std::int64_t ReceiveDue(std::int64_t nowUsec);
  void ClosePty();
  void DoUnplug();
  void TraceLine(std::int64_t usec, char direction, const std::vector<std::uint8_t>& bytes,
                 const SimReply* reply);

  SimEngine& engine_;
  std::mutex* engineLock_;
  Events events_;

  int master_ = -1;
  int slave_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::string device_;
  std::string entry_;
  std::string lockPath_;
  int lock_ = -1;
  int comNumber_ = 0;

  int lineRate_ = 0;
  std::int64_t replyDelayUsec_ = 0;
  double lineFreeUsec_ = 0;  // when the line can start the next byte
  double inLineFreeUsec_ = 0;  // the same for the other direction
  std::deque<Incoming> incoming_;
  std::int64_t startUsec_ = 0;
  std::deque<Outgoing> outgoing_;
  std::vector<std::vector<std::uint8_t>> requests_;  // filled during a Feed

  std::FILE* trace_ = nullptr;

  std::atomic<bool> unplugged_{false};
  std::mutex unplugLock_;
  std::condition_variable unplugDone_;
};
