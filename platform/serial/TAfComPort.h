#pragma once
// The serial port of the window: COM number, baud rate, 8N1 without flow
// control, DTR and RTS held off, a 16384-byte receive queue and a 2048-byte
// transmit queue. Reads never wait. Received bytes are announced on the
// window thread (DataRecived), and again about every 200 ms while unread
// bytes remain.
//
// Errors are thrown as TrimdeckError with the messages the window shows; an
// open error's detail names the device and what stands in the way (no such
// device, no permission, held by another program).
// When the device goes away (a pulled adapter, the other end of a
// pseudo-terminal closed) the port closes itself once and reports it once
// through DeviceLost.

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>
#include <cstdint>

class TAfComPort : public QObject {
  Q_OBJECT
 public:
  static constexpr int kReceiveQueue = 16384;
  static constexpr int kTransmitQueue = 2048;

  explicit TAfComPort(QObject* parent = nullptr);
  ~TAfComPort() override;

  void Open();
  // Discards unsent and unread bytes, then lets go of the device; after a
  // Drain that succeeded nothing is unsent, so the device keeps every byte.
  void Close();
  bool Connected() const;
  // Hands every queued byte to the device and waits, at most timeoutMs, until
  // the device has sent it. False when the port is not open or the line did
  // not take everything in time.
  bool Drain(int timeoutMs = 500);

  int BaudRate() const { return m_baudRate; }
  void SetBaudRate(int rate);
  int ComNumber() const { return m_comNumber; }
  void SetComNumber(int number);   // on an open port: closes and reopens

  void WriteChar(std::uint8_t b);
  int InCount() const;
  std::uint8_t ReadChar();

 signals:
  void DataRecived(int count);
  // The system's error text is often stale by then, so only the port is named.
  void DeviceLost(int comNumber);

 private:
  [[noreturn]] void Fail(const QString& what) const;
  void OnError(QSerialPort::SerialPortError error);
  void OnLost();
  void Announce();

  QSerialPort m_port;
  QTimer m_again;   // re-announces unread bytes
  int m_baudRate = 115200;
  int m_comNumber = 1;
  QString m_device;
  bool m_lost = false;
  bool m_writing = false;
  bool m_drained = false;   // nothing written since the last successful Drain
};
