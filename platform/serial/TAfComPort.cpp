#include "platform/serial/TAfComPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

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

std::int64_t nowNs() {
  timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A look at the line comes a while after a reply's last byte is due by the
// baud rate: the far end and the adapter hand bytes over a little late.
// That while is learnt: a look that finds the reply not yet whole moves the
// next ones later by a step, a look that finds it whole moves them earlier
// by a twentieth of a step. So about one look in twenty comes too early and
// costs a second one, and the rest come soon after the reply is in.
constexpr std::int64_t kLateStartNs = 200'000;
constexpr std::int64_t kLateStepNs = 100'000;
constexpr std::int64_t kLateMinNs = 50'000;
constexpr std::int64_t kLateMaxNs = 1'000'000;
// Waits in a row that find the line silent before the port stops waiting
// and watches the device alone until it is opened again: a USB adapter that
// hands bytes over late would otherwise cost a look for nothing every tick.
constexpr int kStallLimit = 3;

}  // namespace

TAfComPort::TAfComPort(QObject* parent) : SerialLine(parent) {
  m_readable.setParent(this);
  m_writable.setParent(this);
  m_due.setParent(this);
  m_again.setInterval(200);
  // The window's handler runs in the same turn of the event loop as the
  // bytes came in.
  connect(&m_readable, &QSocketNotifier::activated, this, [this] {
    if (ReadIn()) Announce();
  });
  connect(&m_writable, &QSocketNotifier::activated, this, &TAfComPort::WriteOut);
  m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m_timerFd >= 0) {
    m_due.setSocket(m_timerFd);
    connect(&m_due, &QSocketNotifier::activated, this, &TAfComPort::OnDue);
    // Always watched: a timer that is not set never fires, and turning a
    // notifier on and off costs the event loop a turn each time.
    m_due.setEnabled(true);
  }
  connect(&m_again, &QTimer::timeout, this, [this] {
    if (InCount() > 0) emit DataRecived(InCount());
    else m_again.stop();
  });
}

TAfComPort::~TAfComPort() {
  Close();
  m_due.setEnabled(false);
  if (m_timerFd >= 0) ::close(m_timerFd);
}

void TAfComPort::Announce() {
  if (m_fd < 0 || m_lost) return;
  const int n = InCount();
  if (n <= 0) return;
  // An error must not leave the handler through the notifier: it is raised
  // again from the event loop, where the error box shows it.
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
  if (m_fd >= 0) return;
  const QString invalid = QStringLiteral("Invalid port number (COM%1)").arg(m_comNumber);
  const QString cannot = QStringLiteral("Can't open device COM%1").arg(m_comNumber);
  m_device = m_comNumber > 0 ? PortMap::DevicePath(m_comNumber) : QString();
  m_lost = false;
  m_drained = false;
  int fd = -1;
  const SerialOpen::Result opened = SerialOpen::OpenDescriptor(m_device, m_baudRate, &fd, &m_lockFile);
  switch (opened.reason) {
    case SerialOpen::Reason::Opened:
      // The queues are empty: a closed port holds nothing.
      m_fd = fd;
      m_received = m_seen = 0;
      m_stalls = 0;
      m_lateNs = kLateStartNs;
      m_readable.setSocket(fd);
      m_writable.setSocket(fd);
      m_writable.setEnabled(false);
      Watch();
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
  DropWait();
  m_lost = false;
  if (m_fd < 0) return;
  m_readable.setEnabled(false);
  m_writable.setEnabled(false);
  m_readable.setSocket(-1);
  m_writable.setSocket(-1);
  // Discard unsent and unread bytes; after a drain nothing is unsent, and the
  // device keeps what it was given.
  ::tcflush(m_fd, m_drained ? TCIFLUSH : TCIOFLUSH);
  m_drained = false;
  SerialOpen::CloseDescriptor(m_fd);
  m_fd = -1;
  m_lockFile.reset();
  m_in.clear();
  m_inHead = 0;
  m_full = false;
  m_out.clear();
}

bool TAfComPort::Drain(int timeoutMs) {
  if (m_fd < 0 || m_lost) return false;
  const QDeadlineTimer deadline(timeoutMs);
  // Nothing is read while the drain waits: a reply's handler (which may
  // send) runs once the drain is over, and a close right after it drops it.
  while (!m_out.empty() && !m_lost && !deadline.hasExpired()) {
    pollfd p{m_fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    if (ready < 0 && errno != EINTR) break;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) Lose();   // a hung-up line takes nothing more
    else if (p.revents & POLLOUT) WriteOut();
  }
  if (!m_out.empty() || m_lost) return false;
  // Wait until the device has sent what the system holds for it, within
  // the same time limit: a device that has stopped taking data must not
  // hold the window (tcdrain alone would wait for it for ever). Once the
  // system's queue is empty, tcdrain waits only for the device's own last
  // characters. A line without a transmitter of its own (a
  // pseudo-terminal) has nothing to wait for.
  for (;;) {
    int queued = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (deadline.hasExpired()) return false;
    ::usleep(1000);
  }
  if (::tcdrain(m_fd) != 0 && errno != ENOTTY && errno != EINVAL) return false;
  m_drained = true;
  return true;
}

void TAfComPort::SetBaudRate(int rate) {
  m_baudRate = rate;
  if (m_fd >= 0 && !SerialOpen::SetRate(m_fd, rate))
    throw TrimdeckError(QStringLiteral("Error setting parameters from DCB"));
}

void TAfComPort::SetComNumber(int number) {
  if (number == m_comNumber) return;
  const bool wasOpen = m_fd >= 0;
  Close();
  m_comNumber = number;
  if (wasOpen) Open();
}

int TAfComPort::TransmitFree() const { return std::max(0, kTransmitQueue - static_cast<int>(m_out.size())); }

void TAfComPort::Queue(const std::uint8_t* data, std::size_t n) {
  if (m_lost || m_fd < 0) return;   // the device is gone; the port closes as soon as this handler ends
  m_drained = false;
  // With nothing queued before them, the bytes go straight to the device;
  // what it does not take yet waits in the transmit queue.
  if (m_out.empty()) {
    ssize_t written = ::write(m_fd, data, n);
    if (written < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        Lose();
        return;
      }
      written = 0;
    }
    data += written;
    n -= static_cast<std::size_t>(written);
    if (n == 0) return;
  }
  m_out.insert(m_out.end(), data, data + n);
  WriteOut();
}

void TAfComPort::WriteOut() {
  while (!m_out.empty() && m_fd >= 0 && !m_lost) {
    const ssize_t written = ::write(m_fd, m_out.data(), m_out.size());
    if (written > 0) {
      m_out.erase(m_out.begin(), m_out.begin() + written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) Lose();
    break;
  }
  m_writable.setEnabled(!m_out.empty() && m_fd >= 0 && !m_lost);
}

int TAfComPort::InCount() const {
  return m_fd >= 0 && !m_lost ? static_cast<int>(m_in.size() - m_inHead) : 0;
}

std::uint8_t TAfComPort::ReadChar() {
  if (InCount() <= 0) FailRead();
  const std::uint8_t c = m_in[m_inHead++];
  if (m_inHead == m_in.size()) {
    m_in.clear();
    m_inHead = 0;
  }
  if (m_full) {
    m_full = false;
    Watch();
  }
  return c;
}

bool TAfComPort::ReadIn() {
  if (m_fd < 0 || m_lost) return false;
  bool took = false;
  for (;;) {
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0) {
      Lose();
      return false;
    }
    if (waiting <= 0) break;
    const int room = kReceiveQueue - InCount();
    if (room <= 0) {
      // The device keeps the rest until the window has read some.
      m_full = true;
      Watch();
      return true;
    }
    if (m_inHead > 0 && m_inHead >= m_in.size() / 2) {
      m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(m_inHead));
      m_inHead = 0;
    }
    const std::size_t want = static_cast<std::size_t>(std::min(waiting, room));
    const std::size_t at = m_in.size();
    m_in.resize(at + want);
    const ssize_t n = ::read(m_fd, m_in.data() + at, want);
    m_in.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
      m_received += n;
      took = true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    Lose();
    return false;
  }
  // Nothing to read: a device that has gone says so by a hang-up, and the
  // notifier fires for it without bytes.
  if (!took) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      Lose();
      return false;
    }
  }
  return true;
}

void TAfComPort::Lose() {
  if (m_lost) return;
  m_lost = true;
  m_readable.setEnabled(false);
  m_writable.setEnabled(false);
  DropWait();
  // Close from the event loop, not from inside whatever handler is writing.
  QMetaObject::invokeMethod(this, &TAfComPort::OnLost, Qt::QueuedConnection);
}

void TAfComPort::OnLost() {
  if (!m_lost) return;
  Close();
  emit DeviceLost(m_comNumber);
}

void TAfComPort::Watch() {
  m_readable.setEnabled(m_fd >= 0 && !m_lost && !m_full && m_awaited.empty());
}

void TAfComPort::ArmAt(std::int64_t ns) {
  if (m_timerFd < 0) return;
  itimerspec at {};
  at.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  at.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &at, nullptr);
}

void TAfComPort::Expect(int ahead, const int* sizes, int count, int withinMs) {
  if (m_fd < 0 || m_lost || m_full || m_timerFd < 0 || count <= 0 || m_stalls >= kStallLimit) return;
  const std::int64_t now = nowNs();
  const std::int64_t byteNs = ByteNs();
  const bool waiting = !m_awaited.empty();
  // Bytes already in the device belong to what came before these replies.
  int before = 0;
  if (!waiting && ::ioctl(m_fd, FIONREAD, &before) != 0) before = 0;
  Awaited next = waiting ? m_awaited.back() : Awaited{m_received + before, now};
  for (int i = 0; i < count; ++i) {
    // A reply starts when its request has reached the far end and the one
    // before it has gone out, and takes its bytes' time on the wire.
    const std::int64_t size = std::max(1, sizes[i]);
    next.end += size;
    next.due = std::max(next.due, now + std::int64_t(i + 1) * std::max(0, ahead) * byteNs) + size * byteNs;
    m_awaited.push_back(next);
  }
  const std::int64_t until = now + std::int64_t(std::max(1, withinMs)) * 1'000'000;
  m_waitEndNs = waiting ? std::max(m_waitEndNs, until) : until;
  if (waiting) return;
  m_seen = m_received;
  m_readable.setEnabled(false);
  LookNext(now);
}

std::int64_t TAfComPort::ByteNs() const { return 10'000'000'000LL / std::max(1, m_baudRate); }   // 8N1: ten bits a byte

void TAfComPort::LookNext(std::int64_t now) {
  // When the next reply is due; on a line running late (the reply was due
  // and is not whole), when its missing bytes can be in.
  std::int64_t at = m_awaited.front().due;
  if (at <= now) at = now + (m_awaited.front().end - m_received) * ByteNs();
  ArmAt(std::min(m_waitEndNs, at + m_lateNs));
}

void TAfComPort::OnDue() {
  std::uint64_t expirations = 0;
  if (::read(m_timerFd, &expirations, sizeof expirations) < 0 && errno == EAGAIN) return;
  if (m_awaited.empty() || !ReadIn()) return;   // a timer the wait left behind; a device gone
  const bool moved = m_received > m_seen;
  m_seen = m_received;
  if (m_received < m_awaited.front().end) {
    if (moved) m_lateNs = std::min(kLateMaxNs, m_lateNs + kLateStepNs);
  } else {
    m_lateNs = std::max(kLateMinNs, m_lateNs - kLateStepNs / 20);
  }
  std::size_t whole = 0;
  while (whole < m_awaited.size() && m_awaited[whole].end <= m_received) ++whole;
  m_awaited.erase(m_awaited.begin(), m_awaited.begin() + static_cast<std::ptrdiff_t>(whole));
  const std::int64_t now = nowNs();
  if (m_awaited.empty()) EndWait(false);
  else if (!moved || now >= m_waitEndNs || m_full) EndWait(!moved);
  else LookNext(now);   // the line is carrying the replies
  if (moved) Announce();
}

void TAfComPort::EndWait(bool stalled) {
  m_stalls = stalled ? m_stalls + 1 : 0;
  DropWait();
  Watch();
}

void TAfComPort::DropWait() {
  m_awaited.clear();
  ArmAt(0);
}
