#pragma once
// The serial line of trimdeck-cli: one request at a time, each answered by a
// verified reply of the same command within the timeout, or tried again.
// Blocking: the program has nothing else to do while it waits.

#include <QSerialPort>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "backup/Transport.h"
#include "proto/ReplyParser.h"

namespace cli {

using backup::Failure;
using backup::kExitDifferences;
using backup::kExitDone;
using backup::kExitNoReply;
using backup::kExitPort;
using backup::kExitUsage;
using backup::Reply;

class Line : public backup::Transport {
 public:
  struct Settings {
    int baud = 115200;
    int timeoutMs = 1000;
    int tries = 3;
  };

  explicit Line(const Settings& settings);
  ~Line() override;

  // Opens "COM<n>" (by the window's numbering) or a device path, 8N1, no
  // flow control, DTR and RTS off. Throws Failure(kExitPort) with the reason.
  void Open(const QString& port);
  QString Name() const override { return m_name; }
  int Tries() const { return m_settings.tries; }
  // The device opened: the path the port names.
  QString Device() const { return m_device; }

  // Sends the request and returns its reply. A missing or corrupted reply is
  // tried again, and so is one shorter than `minReply` bytes (it lacks what
  // the caller reads from it); after the last try throws
  // Failure(kExitNoReply) naming `what`. A device that goes away throws at once.
  Reply Request(std::uint8_t command, const std::vector<std::uint8_t>& payload, const QString& what,
                std::size_t minReply = 0) override;

  // Called before each try after the first, with the request's name and the
  // try about to start (2..tries).
  void SetRetryObserver(std::function<void(const QString& what, int attempt)> observer) {
    m_onRetry = std::move(observer);
  }

  void Pause(int ms) override { Sleep(ms); }
  static void Sleep(int ms);

 private:
  enum class Outcome { Reply, Corrupted, Short, Silence };
  Outcome Await(std::uint8_t command, std::size_t minReply, Reply* reply, const QString& what);
  [[noreturn]] void Lost(const QString& what);

  Settings m_settings;
  QSerialPort m_port;
  QString m_name;
  QString m_device;
  ReplyParser m_parser;
  std::function<void(const QString&, int)> m_onRetry;
};

// The device a port argument names: the COM number's device, or the path
// itself. Empty for a COM number that names no port.
QString DeviceOf(const QString& port, QString* name = nullptr);

}  // namespace cli
