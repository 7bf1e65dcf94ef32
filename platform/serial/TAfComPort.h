#pragma once
// The serial port of the window: COM number, baud rate, 8N1 without flow
// control, DTR and RTS held off, a 16384-byte receive queue and a 2048-byte
// transmit queue. Reads never wait. Received bytes are announced on the
// window thread (DataRecived), and again about every 200 ms while unread
// bytes remain.
//
// When the device goes away (a pulled adapter, the other end of a
// pseudo-terminal closed) the port closes itself once and reports it once
// through DeviceLost.

#include <QSerialPort>
#include <QString>
#include <QTimer>
#include <cstdint>

#include "platform/serial/SerialLine.h"

class TAfComPort : public SerialLine {
  Q_OBJECT
 public:
  explicit TAfComPort(QObject* parent = nullptr);
  ~TAfComPort() override;

  void Open() override;
  void Close() override;
  bool Connected() const override;

  int BaudRate() const override { return m_baudRate; }
  void SetBaudRate(int rate) override;
  int ComNumber() const override { return m_comNumber; }
  void SetComNumber(int number) override;

  int InCount() const override;
  std::uint8_t ReadChar() override;

 protected:
  int TransmitFree() const override;
  void Queue(const std::uint8_t* data, std::size_t n) override;

 private:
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
};
