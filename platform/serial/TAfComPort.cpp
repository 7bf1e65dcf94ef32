#include "platform/serial/TAfComPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <termios.h>
#include <unistd.h>
#include <exception>
#include <sys/ioctl.h>

#include "platform/Error.h"
#include "platform/serial/PortFolder.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/SerialOpen.h"

namespace {

// The second line of an open error: which device, what stands in the way,
// what to do about it.
QString goneDetail(int comNumber, const QString& device) {
  if (comNumber <= 0) return QStringLiteral("No port is chosen: no serial port was found.");
  if (comNumber > PortMap::kMaxComPorts)
    return QStringLiteral("COM%1 stands for no device on this system.").arg(comNumber);
  // Where the number was expected: its port folder entry (where the entry
  // leads), else the fixed table's device, else the entry that is missing.
  QString expected = device;
  if (expected.isEmpty()) {
    const QFileInfo entry(PortFolder::EntryPath(comNumber));
    if (entry.isSymLink()) expected = entry.symLinkTarget();
    else if (entry.exists() || qEnvironmentVariableIntValue("TRIMDECK_NO_SYSTEM_PORTS") == 1)
      expected = entry.filePath();
    else expected = PortMap::TableDevice(comNumber);
  }
  if (QFileInfo::exists(expected)) return QStringLiteral("%1 is not a serial device.").arg(expected);
  return QStringLiteral("No device at %1, where COM%2 is expected. Plug the controller in, or pick another port.")
      .arg(expected)
      .arg(comNumber);
}

QString permissionDetail(const QString& device) {
  return QStringLiteral("Permission denied for %1. On Linux, serial ports belong to the dialout group: "
                        "add your user to it (sudo usermod -aG dialout $USER), then log out and log in again.")
      .arg(device);
}

QString inUseDetail(const QString& device) {
  return QStringLiteral("%1 is held by another program. Close it there, or pick another port.").arg(device);
}

}  // namespace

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
  // While a drain waits for the device, the port may take in bytes; their
  // handler (which may send) waits until the drain is over, and a close
  // right after it drops them.
  if (m_writing) {
    if (!m_again.isActive()) m_again.start();
    return;
  }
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
  m_lost = false;
  m_drained = false;
  const SerialOpen::Result opened = SerialOpen::Open(m_port, m_device, m_baudRate);
  switch (opened.reason) {
    case SerialOpen::Reason::Opened:
      return;
    case SerialOpen::Reason::NotPresent:
      throw TrimdeckError(invalid, goneDetail(m_comNumber, m_device));
    case SerialOpen::Reason::Permission:
      throw TrimdeckError(cannot, permissionDetail(m_device));
    case SerialOpen::Reason::InUse:
      throw TrimdeckError(cannot, inUseDetail(m_device));
    case SerialOpen::Reason::NotSerial:
      throw TrimdeckError(cannot, QStringLiteral("%1 is not a serial device.").arg(m_device));
    case SerialOpen::Reason::SettingsRefused:
      throw TrimdeckError(QStringLiteral("Error setting parameters from DCB"));
    case SerialOpen::Reason::Other:
      break;
  }
  throw TrimdeckError(cannot, QStringLiteral("%1: %2").arg(m_device, opened.system));
}

void TAfComPort::Close() {
  m_again.stop();
  m_lost = false;
  if (!m_port.isOpen()) return;
  // Discard unsent and unread bytes; after a drain nothing is unsent, and the
  // device keeps what it was given.
  m_port.clear(m_drained ? QSerialPort::Input : QSerialPort::AllDirections);
  m_drained = false;
  m_port.close();
  m_port.clearError();
}

bool TAfComPort::Drain(int timeoutMs) {
  if (!m_port.isOpen() || m_lost) return false;
  const QDeadlineTimer deadline(timeoutMs);
  m_writing = true;
  while (m_port.bytesToWrite() > 0 && !m_lost && !deadline.hasExpired())
    m_port.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
  m_writing = false;
  if (m_port.bytesToWrite() > 0 || m_lost) return false;
  // Wait until the device has sent what the system holds for it, within
  // the same time limit: a device that has stopped taking data must not
  // hold the window (tcdrain alone would wait for it for ever). Once the
  // system's queue is empty, tcdrain waits only for the device's own last
  // characters. A line without a transmitter of its own (a
  // pseudo-terminal) has nothing to wait for.
  const int fd = static_cast<int>(m_port.handle());
  if (fd < 0) return false;
  for (;;) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (deadline.hasExpired()) return false;
    ::usleep(1000);
  }
  if (::tcdrain(fd) != 0 && errno != ENOTTY && errno != EINVAL) return false;
  m_drained = true;
  return true;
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
  m_drained = false;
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
