#pragma once
// The serial line as the window and the command-line program use it: a COM
// number, a baud rate, open and close, writes into a 2048-byte transmit
// queue, reads one byte at a time, and two events on the caller's thread.
// TAfComPort is the real one; tests use an in-memory line.
//
// Errors are thrown as TrimdeckError with the texts the window shows, each
// followed by " - <objectName> ".

#include <QObject>
#include <QString>
#include <cstddef>
#include <iterator>
#include <cstdint>

class SerialLine : public QObject {
  Q_OBJECT
 public:
  static constexpr int kReceiveQueue = 16384;
  static constexpr int kTransmitQueue = 2048;
  // The rates the line is offered at, in the order of the window's box.
  static constexpr int kBaudRates[] = {9600, 19200, 38400, 57600, 115200};
  static constexpr int kBaudRateCount = static_cast<int>(std::size(kBaudRates));

  using QObject::QObject;

  virtual void Open() = 0;
  // Discards unsent and unread bytes; after a Drain that succeeded nothing
  // is unsent, so the device keeps every byte it was given.
  virtual void Close() = 0;
  virtual bool Connected() const = 0;
  // Hands every queued byte to the device and waits, at most timeoutMs, until
  // the device has sent it. False when the line is not open or did not take
  // everything in time.
  virtual bool Drain(int timeoutMs = 500) = 0;

  virtual int BaudRate() const = 0;
  virtual void SetBaudRate(int rate) = 0;
  virtual int ComNumber() const = 0;
  virtual void SetComNumber(int number) = 0;   // on an open line: closes and reopens

  // Queues `n` bytes as writing them one at a time would: the bytes that fit
  // the transmit queue are queued, then the first byte that does not fit (or
  // any byte on a closed line) raises "Write data error [requested: 1,
  // free: 0]" and the rest are not queued.
  //
  // A full queue on an open line starts a stuck spell: the far end has
  // stopped taking data. Its first failed write raises the error as above;
  // every later one raises it as a ReportedError (it ends the caller the
  // same way, but the user has seen it). The spell ends when the queue has
  // emptied again or the line closes.
  void Write(const std::uint8_t* data, std::size_t n);
  void WriteChar(std::uint8_t b) { Write(&b, 1); }
  // In a stuck spell: open, a write has found the queue full, and the queue
  // has not emptied since.
  bool Stuck() const { return m_stuck && Connected() && TransmitFree() < kTransmitQueue; }

  virtual int InCount() const = 0;        // received bytes waiting, 0 when closed
  virtual std::uint8_t ReadChar() = 0;    // "Read data error" when none is waiting

  // A hint from the caller, right after it has written requests: replies of
  // `sizes` bytes (whole frames) are coming, one after another, once the
  // first `ahead` bytes of what it wrote have reached the far end. A line may
  // then leave the device unwatched while those replies are on the wire and
  // look when each is due, for at most `withinMs` from now. The bytes and
  // their order are the same either way; only the moments they are announced
  // change.
  virtual void Expect(int ahead, const int* sizes, int count, int withinMs) {
    (void)ahead, (void)sizes, (void)count, (void)withinMs;
  }

 signals:
  void DataRecived(int count);
  // The device went away under the open line; it has closed itself. The
  // system's error text is often stale by then, so only the port is named.
  void DeviceLost(int comNumber);

 protected:
  // Free room in the transmit queue of the open line.
  virtual int TransmitFree() const = 0;
  // Hands `n` bytes (at most TransmitFree()) to the open line.
  virtual void Queue(const std::uint8_t* data, std::size_t n) = 0;

  [[noreturn]] void Fail(const QString& what) const;
  [[noreturn]] void FailRead() const { Fail(QStringLiteral("Read data error")); }

 private:
  QString Presented(const QString& what) const;   // the text followed by " - <objectName> "
  [[noreturn]] void FailWrite(bool queueFull);

  bool m_stuck = false;
};
