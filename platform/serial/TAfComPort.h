#pragma once
// The serial port of the window: COM number, baud rate, 8N1 without flow
// control, DTR and RTS held off, a 16384-byte receive queue and a 2048-byte
// transmit queue. Reads never wait. Received bytes are announced on the
// window thread (DataRecived), and again about every 200 ms while unread
// bytes remain.
//
// The port reads and writes the device on a descriptor of its own. Told
// which replies are coming (Expect), it leaves the device unwatched while
// they are on the wire and looks when each is due by the baud rate, so a
// reply wakes the window once rather than once per byte batch; when the
// line does not keep to that (a USB adapter that holds bytes back, a reply
// that never comes), it watches the device again at once.
//
// Errors are thrown as TrimdeckError with the messages the window shows; an
// open error's detail names the device and what stands in the way (no such
// device, no permission, held by another program).
// When the device goes away (a pulled adapter, the other end of a
// pseudo-terminal closed) the port closes itself once and reports it once
// through DeviceLost.

#include <QLockFile>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/serial/SerialLine.h"

class TAfComPort : public SerialLine {
  Q_OBJECT
 public:
  explicit TAfComPort(QObject* parent = nullptr);
  ~TAfComPort() override;

  void Open() override;
  // Discards unsent and unread bytes, then lets go of the device; after a
  // Drain that succeeded nothing is unsent, so the device keeps every byte.
  void Close() override;
  bool Connected() const override { return m_fd >= 0; }
  bool Drain(int timeoutMs = 500) override;

  int BaudRate() const override { return m_baudRate; }
  void SetBaudRate(int rate) override;
  int ComNumber() const override { return m_comNumber; }
  void SetComNumber(int number) override;

  int InCount() const override;
  std::uint8_t ReadChar() override;

  void Expect(int ahead, const int* sizes, int count, int withinMs) override;

 protected:
  int TransmitFree() const override;
  void Queue(const std::uint8_t* data, std::size_t n) override;

 private:
  bool ReadIn();               // the device's bytes into the receive queue; false when it is gone
  void WriteOut();               // the transmit queue to the device, as far as it takes it
  void Lose();
  void OnLost();
  void Announce();
  void OnDue();
  void ArmAt(std::int64_t ns);
  void LookNext(std::int64_t now);
  std::int64_t ByteNs() const;
  void EndWait(bool stalled);
  void DropWait();               // no replies awaited, no look set
  void Watch();                  // the read notifier on unless a wait or a full queue holds it off

  int m_fd = -1;
  std::unique_ptr<QLockFile> m_lockFile;
  QSocketNotifier m_readable{QSocketNotifier::Read};
  QSocketNotifier m_writable{QSocketNotifier::Write};
  int m_timerFd = -1;
  QSocketNotifier m_due{QSocketNotifier::Read};
  QTimer m_again;   // re-announces unread bytes

  std::vector<std::uint8_t> m_in;   // unread bytes from m_inHead on
  std::size_t m_inHead = 0;
  bool m_full = false;              // the receive queue is full: the device waits
  std::vector<std::uint8_t> m_out;  // bytes the device has not taken yet

  // A wait for expected replies: for each, the count of received bytes at
  // which it ends and when that is due by the baud rate (monotonic ns); the
  // count at the last look, and the moment the wait ends anyway.
  struct Awaited {
    std::int64_t end;
    std::int64_t due;
  };
  std::vector<Awaited> m_awaited;
  std::int64_t m_received = 0;      // bytes taken from the device since it was opened
  std::int64_t m_seen = 0;
  std::int64_t m_waitEndNs = 0;
  int m_stalls = 0;                 // waits in a row that found the line silent
  std::int64_t m_lateNs = 0;        // how long after a reply is due the port looks

  int m_baudRate = 115200;
  int m_comNumber = 1;
  QString m_device;
  bool m_lost = false;
  bool m_drained = false;   // nothing written since the last successful Drain
};
