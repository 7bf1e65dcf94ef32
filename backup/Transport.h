#pragma once
// What the profile steps need of a line to the controller: one request at a
// time, answered by a verified reply of the same command or a Failure. The
// command-line program's blocking line and the window's line both serve it.

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace backup {

// Exit codes of trimdeck-cli; the window shows the message and ignores the code.
inline constexpr int kExitDone = 0;
inline constexpr int kExitDifferences = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoReply = 3;
inline constexpr int kExitPort = 4;

// What ends a step early: the exit code and the message for the user.
struct Failure {
  int exitCode;
  QString message;
};

// A verified reply: its size and the parser's payload buffer, zero beyond the
// size, so readers take their bytes by offset as the window's do.
struct Reply {
  std::uint8_t size = 0;
  std::array<std::uint8_t, 256> payload{};
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and returns its verified reply of at least `minReply`
  // bytes, trying again as the line sees fit; throws Failure naming `what`.
  virtual Reply Request(std::uint8_t command, const std::vector<std::uint8_t>& payload, const QString& what,
                        std::size_t minReply = 0) = 0;
  // Waits `ms` with nothing sent.
  virtual void Pause(int ms) = 0;
  // The port as the user names it: "COM32".
  virtual QString Name() const = 0;
};

// Where the steps report: a progress line and warnings, and whether the
// user asked to stop.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void Step(const QString& text) { (void)text; }
  virtual void Warn(const QString& text) { (void)text; }
  // Non-zero once the run is to stop: the exit code to end with. The steps
  // finish the step in hand (a push is its three requests), switch back to
  // the profile that was active, and throw a Failure with this code.
  virtual int StopCode() const { return 0; }
};

}  // namespace backup
