#include "cli/Line.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <unistd.h>

#include "proto/Protocol.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/SerialOpen.h"

namespace cli {

QString DeviceOf(const QString& port, QString* name) {
  // "COM32" and "32" by the window's numbering; a bare device name such as
  // "ttyACM0" in /dev; anything with a slash (/dev/serial/by-id/...) as it is.
  static const QRegularExpression com(QStringLiteral("^(?:COM\\s*)?(\\d+)$"),
                                      QRegularExpression::CaseInsensitiveOption);
  const auto m = com.match(port.trimmed());
  if (m.hasMatch()) {
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    if (name) *name = ok ? QStringLiteral("COM%1").arg(n) : port;
    return ok ? PortMap::DevicePath(n) : QString();
  }
  if (name) *name = port;
  if (!port.contains(QLatin1Char('/'))) return QStringLiteral("/dev/") + port;
  return port;
}

Line::Line(const Settings& settings) : m_settings(settings) {}

Line::~Line() {
  if (m_port.isOpen()) m_port.close();
}

void Line::Open(const QString& port) {
  m_device = DeviceOf(port, &m_name);
  const QString head = QStringLiteral("cannot open %1").arg(m_name);
  if (m_device.isEmpty())
    throw Failure{kExitPort, head + QStringLiteral(": no such port (COM1 to COM%1; \"trimdeck-cli ports\" lists them)")
                                        .arg(PortMap::kMaxComPorts)};
  const QString shown = m_device == m_name ? head : QStringLiteral("%1 (%2)").arg(head, m_device);
  const SerialOpen::Result opened = SerialOpen::Open(m_port, m_device, m_settings.baud);
  switch (opened.reason) {
    case SerialOpen::Reason::Opened:
      return;
    case SerialOpen::Reason::NotPresent:
      throw Failure{kExitPort, QStringLiteral("%1: no such device").arg(shown)};
    case SerialOpen::Reason::Permission:
      throw Failure{kExitPort, QStringLiteral("%1: permission denied; serial devices need membership of the dialout "
                                              "group: sudo usermod -aG dialout $USER, then log in again")
                                   .arg(shown)};
    case SerialOpen::Reason::InUse:
      throw Failure{kExitPort,
                    QStringLiteral("%1: the device is in use by another program%2; a Trimdeck window may hold it")
                        .arg(shown, opened.holder ? QStringLiteral(" (PID %1)").arg(opened.holder) : QString())};
    case SerialOpen::Reason::NotSerial:
      throw Failure{kExitPort, QStringLiteral("%1: not a serial device").arg(shown)};
    case SerialOpen::Reason::SettingsRefused:
      throw Failure{kExitPort, QStringLiteral("%1: the line settings were refused: %2").arg(shown, opened.system)};
    case SerialOpen::Reason::Other:
      break;
  }
  throw Failure{kExitPort, QStringLiteral("%1: %2").arg(shown, opened.system)};
}

void Line::Sleep(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

void Line::Lost(const QString& what) {
  const QString system = m_port.errorString();
  m_port.close();
  throw Failure{kExitNoReply, QStringLiteral("%1 went away during the %2 (%3)").arg(m_name, what, system)};
}

Reply Line::Request(std::uint8_t command, const std::vector<std::uint8_t>& payload, const QString& what,
                   std::size_t minReply) {
  // A device that went away stays gone: the way back to the active profile
  // after such a failure asks nothing of it.
  if (!m_port.isOpen())
    throw Failure{kExitNoReply, QStringLiteral("%1 is closed: the %2 was not sent").arg(m_name, what)};
  const std::vector<std::uint8_t> frame = proto::buildFrame(proto::kRequest, command, payload);
  int shortSize = -1;   // the size of the last reply that came too short
  for (int attempt = 1; attempt <= m_settings.tries; ++attempt) {
    if (attempt > 1 && m_onRetry) m_onRetry(what, attempt);
    // Whatever came in since the last reply answers nothing we ask now (a
    // reply that came too late): start clean, with a fresh parser.
    m_port.readAll();
    m_port.clear(QSerialPort::Input);
    m_parser = ReplyParser{};

    const qint64 written = m_port.write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
    if (written != qint64(frame.size()) || !m_port.waitForBytesWritten(m_settings.timeoutMs)) {
      if (!QFileInfo::exists(m_device) || m_port.error() == QSerialPort::ResourceError) Lost(what);
      // The line did not take it in time: what it has not taken is dropped,
      // so the next try does not queue a second copy behind it.
      m_port.clear(QSerialPort::Output);
      m_port.clearError();
      continue;
    }
    Reply reply;
    const Outcome outcome = Await(command, minReply, &reply, what);
    if (outcome == Outcome::Reply) return reply;
    if (outcome == Outcome::Short) shortSize = reply.size;
  }
  if (shortSize >= 0)
    throw Failure{kExitNoReply, QStringLiteral("%1 answered the %2 with %3 bytes, fewer than the %4 it must carry")
                                    .arg(m_name, what)
                                    .arg(shortSize)
                                    .arg(minReply)};
  throw Failure{kExitNoReply, QStringLiteral("no reply from %1 to the %2 after %3 %4 of %5 ms")
                                  .arg(m_name, what)
                                  .arg(m_settings.tries)
                                  .arg(m_settings.tries == 1 ? QStringLiteral("try") : QStringLiteral("tries"))
                                  .arg(m_settings.timeoutMs)};
}

Line::Outcome Line::Await(std::uint8_t command, std::size_t minReply, Reply* reply, const QString& what) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    const QByteArray bytes = m_port.readAll();
    for (const char c : bytes) {
      const ReplyParser::Fed fed = m_parser.Feed(static_cast<std::uint8_t>(c));
      // A frame whose checksum byte has come and does not match: no use
      // waiting for the rest of the timeout.
      if (fed == ReplyParser::Fed::BadChecksum) return Outcome::Corrupted;
      if (fed == ReplyParser::Fed::Verified) {
        if (m_parser.RxCommand != command) continue;   // a late answer to something else
        reply->size = m_parser.RxSize;
        // Too short to hold what is read from it: beyond its size the
        // payload is zeros, which no backup or check may take for values.
        if (m_parser.RxSize < minReply) return Outcome::Short;
        std::copy(std::begin(m_parser.RxPayload), std::end(m_parser.RxPayload), reply->payload.begin());
        return Outcome::Reply;
      }
    }
    const qint64 left = m_settings.timeoutMs - clock.elapsed();
    if (left <= 0) return Outcome::Silence;
    if (!m_port.waitForReadyRead(int(left))) {
      const auto error = m_port.error();
      if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError) Lost(what);
      m_port.clearError();
    }
  }
}

}  // namespace cli
