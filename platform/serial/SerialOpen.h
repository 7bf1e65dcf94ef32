#pragma once
// Opening a serial device, one way for the window's port and trimdeck-cli:
// read and write, for this program alone, only when it answers terminal
// control, 8N1 at the given rate without flow control, DTR and RTS off where
// the device has them, queues empty. Each program words the reason itself.
//
// For this program alone: an flock on the open device (so one device has
// one Trimdeck owner whatever path names it, root included) and the
// terminal's exclusive mode (so no other program, root excepted, opens it
// beside us).

#include <QLockFile>
#include <QSerialPort>
#include <QString>
#include <memory>

namespace SerialOpen {

enum class Reason {
  Opened,
  NotPresent,        // no device at the path
  Permission,        // the user may not read and write the device (the dialout group)
  InUse,             // another program holds it
  NotSerial,         // it does not answer terminal control
  SettingsRefused,   // the line settings were refused
  Other,             // anything else; `system` says what
};

struct Result {
  Reason reason = Reason::Opened;
  qint64 holder = 0;   // InUse: the holding process, 0 when the system does not tell
  QString system;      // the system's own words (SettingsRefused, Other)
  bool Opened() const { return reason == Reason::Opened; }
};

// Opens `device` on `port` (which must be closed) with a receive queue of
// SerialLine::kReceiveQueue bytes. On failure the port is closed again and
// its error cleared.
Result Open(QSerialPort& port, const QString& device, int baudRate);

// The same open on a descriptor of this program's own, non-blocking, for a
// line that reads and writes the device itself. On success *fd holds it and
// *lockFile the device's lock file in the system's lock folder, the one
// other Qt programs (trimdeck-cli among them) take and honour; it is held
// until the descriptor is closed. CloseDescriptor undoes what the open did.
Result OpenDescriptor(const QString& device, int baudRate, int* fd, std::unique_ptr<QLockFile>* lockFile);
void CloseDescriptor(int fd);

// The line's rate on an open descriptor: false when the rate is none the
// system offers, or the device refused it.
bool SetRate(int fd, int baudRate);

// The process holding `device` open or locked, as far as the system tells
// this user; 0 when it does not.
qint64 Holder(const QString& device);

}  // namespace SerialOpen
