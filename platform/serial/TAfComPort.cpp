#include "platform/serial/TAfComPort.h"

#include <QFileInfo>
#include <exception>
#include <unistd.h>

#include "platform/Error.h"
#include "platform/serial/PortMap.h"

TAfComPort::TAfComPort(QObject* parent) : SerialLine(parent) {
  m_again.setInterval(200);
  // Direct: the window's handler runs in the same turn of the event loop as
  // the bytes came in (queued, every delivery would cost a second turn).
  connect(&m_port, &QSerialPort::readyRead, this, &TAfComPort::Announce);
  connect(&m_again, &QTimer::timeout, this, [this] {
    if (InCount() > 0) emit DataRecived(InCount());
    else m_again.stop();
  });
  connect(&m_port, &QSerialPort::errorOccurred, this, &TAfComPort::OnError);
}

TAfComPort::~TAfComPort() { Close(); }

bool TAfComPort::Connected() const { return m_port.isOpen(); }

void TAfComPort::Announce() {
  if (!m_port.isOpen() || m_lost) return;
  const int n = InCount();
  if (n <= 0) return;
  // An error must not leave the handler through the serial port's own
  // readyRead, which Qt never raises again once a handler has thrown out of
  // it: it is raised again from the event loop, where the error box shows it.
  try {
    emit DataRecived(n);
  } catch (...) {
    QMetaObject::invokeMethod(
        this, [error = std::current_exception()] { std::rethrow_exception(error); }, Qt::QueuedConnection);
  }
  // Bytes the handler left unread are announced again until they are read.
  if (InCount() > 0 && !m_again.isActive()) m_again.start();
}

void TAfComPort::Open() {
  if (m_port.isOpen()) return;
  const QString invalid = QStringLiteral("Invalid port number (COM%1)").arg(m_comNumber);
  const QString cannot = QStringLiteral("Can't open device COM%1").arg(m_comNumber);
  m_device = m_comNumber > 0 ? PortMap::DevicePath(m_comNumber) : QString();
  if (m_device.isEmpty() || !QFileInfo::exists(m_device)) throw TrimdeckError(invalid);

  m_port.setPortName(m_device);
  m_port.setReadBufferSize(kReceiveQueue);
  m_lost = false;
  if (!m_port.open(QIODevice::ReadWrite)) {
    const auto error = m_port.error();
    m_port.clearError();
    throw TrimdeckError(error == QSerialPort::DeviceNotFoundError ? invalid : cannot);
  }
  const bool lineOk = m_port.setBaudRate(m_baudRate) && m_port.setDataBits(QSerialPort::Data8) &&
                      m_port.setParity(QSerialPort::NoParity) &&
                      m_port.setStopBits(QSerialPort::OneStop) &&
                      m_port.setFlowControl(QSerialPort::NoFlowControl);
  if (!lineOk) {
    m_port.close();
    m_port.clearError();
    throw TrimdeckError(QStringLiteral("Error setting parameters from DCB"));
  }
  // A pseudo-terminal has no modem lines; failing to drive them is not an error.
  m_port.setDataTerminalReady(false);
  m_port.setRequestToSend(false);
  m_port.clearError();
  m_port.clear();   // start with empty queues
}

void TAfComPort::Close() {
  m_again.stop();
  m_lost = false;
  if (!m_port.isOpen()) return;
  m_port.clear();   // discard unsent and unread bytes
  m_port.close();
  m_port.clearError();
}

void TAfComPort::SetBaudRate(int rate) {
  m_baudRate = rate;
  if (m_port.isOpen() && !m_port.setBaudRate(rate)) {
    m_port.clearError();
    throw TrimdeckError(QStringLiteral("Error setting parameters from DCB"));
  }
}

void TAfComPort::SetComNumber(int number) {
  if (number == m_comNumber) return;
  const bool wasOpen = m_port.isOpen();
  Close();
  m_comNumber = number;
  if (wasOpen) Open();
}

int TAfComPort::TransmitFree() const {
  return std::max(0, kTransmitQueue - static_cast<int>(m_port.bytesToWrite()));
}

void TAfComPort::Queue(const std::uint8_t* data, std::size_t n) {
  if (m_lost) return;   // the device is gone; the port closes as soon as this handler ends
  // With nothing queued before them, the bytes go straight to the device, as
  // the flush below would write them, without the port's write notifier
  // waking the event loop once more. What the device does not take (or a
  // failing device) goes the port's way below.
  if (m_port.bytesToWrite() == 0) {
    const ssize_t written = ::write(static_cast<int>(m_port.handle()), data, n);
    if (written > 0) {
      data += written;
      n -= static_cast<std::size_t>(written);
    }
    if (n == 0) return;
  }
  m_port.write(reinterpret_cast<const char*>(data), static_cast<qint64>(n));
  // Hand the bytes to the line now, as a transmit thread would. A line that
  // cannot take them yet keeps them queued; only a vanished device is a loss.
  m_writing = true;
  m_port.flush();
  m_writing = false;
}

int TAfComPort::InCount() const {
  return m_port.isOpen() && !m_lost ? static_cast<int>(m_port.bytesAvailable()) : 0;
}

std::uint8_t TAfComPort::ReadChar() {
  char c = 0;
  if (!m_port.isOpen() || m_lost || m_port.read(&c, 1) != 1) FailRead();
  return static_cast<std::uint8_t>(c);
}

void TAfComPort::OnError(QSerialPort::SerialPortError error) {
  // Qt 6.4 reports a vanished pseudo-terminal as a burst of ReadErrors and a
  // pulled USB adapter as ResourceError; a failed write means the same. The
  // first one closes the port; the rest of the burst is ignored.
  if (!m_port.isOpen() || m_lost) return;
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError &&
      error != QSerialPort::WriteError)
    return;
  // A full output buffer shows up as an error of the write in progress; the
  // bytes stay queued and the queue limit reports a stuck line. The device
  // is gone only when its node has gone too.
  if (error != QSerialPort::ReadError && m_writing && QFileInfo::exists(m_device)) {
    m_port.clearError();
    return;
  }
  m_lost = true;
  // Close from the event loop, not from inside whatever handler is writing.
  QMetaObject::invokeMethod(this, &TAfComPort::OnLost, Qt::QueuedConnection);
}

void TAfComPort::OnLost() {
  if (!m_lost) return;
  Close();
  emit DeviceLost(m_comNumber);
}
