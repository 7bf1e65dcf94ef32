#include "platform/serial/SerialOpen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/SerialLine.h"

namespace SerialOpen {
namespace {

// Whether this process may read and write the device, judged as the open
// itself is (by the effective and file-system ids).
bool mayReadWrite(const QString& device) {
  return ::faccessat(AT_FDCWD, QFile::encodeName(device).constData(), R_OK | W_OK, AT_EACCESS) == 0 ||
         errno != EACCES;
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool isTerminal(const QString& device) {
  const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;   // not known to be anything else
  const bool terminal = ::isatty(fd);
  ::close(fd);
  return terminal;
}

Result failed(QSerialPort& port, Reason reason, const QString& device = {}, const QString& system = {}) {
  Result r{reason, 0, system.isEmpty() ? port.errorString() : system};
  port.close();
  port.clearError();
  if (reason == Reason::InUse) r.holder = Holder(device);
  return r;
}

// The process whose flock is on the device's node, from the kernel's list
// of locks ("1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF").
qint64 lockHolder(const struct stat& node) {
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : locks.readAll().split('\n')) {
    const QList<QByteArray> w = line.simplified().split(' ');
    if (w.size() < 6 || w.at(1) != "FLOCK") continue;   // "->" marks one waiting for the lock
    const QList<QByteArray> id = w.at(5).split(':');
    if (id.size() != 3) continue;
    bool ok1 = false, ok2 = false, ok3 = false;
    const unsigned maj = id.at(0).toUInt(&ok1, 16), min = id.at(1).toUInt(&ok2, 16);
    const qulonglong inode = id.at(2).toULongLong(&ok3);
    if (ok1 && ok2 && ok3 && maj == major(node.st_dev) && min == minor(node.st_dev) && inode == node.st_ino)
      return w.at(4).toLongLong();
  }
  return 0;
}

// A process with a descriptor on the device, where this user may look.
qint64 openHolder(const struct stat& node) {
  const qint64 self = ::getpid();
  const QDir proc(QStringLiteral("/proc"));
  for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 id = pid.toLongLong(&number);
    if (!number || id == self) continue;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
      struct stat st {};
      if (::stat(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == node.st_rdev)
        return id;
    }
  }
  return 0;
}

// Makes an open descriptor this program's alone. Only a terminal answers
// terminal control; anything else is no port. The lock is on the device
// itself, not on a name: a second path to it (a link, a port folder entry)
// finds it taken. Exclusive mode keeps other programs out (root excepted).
// *attributes: the terminal's settings as they were.
Reason claim(int fd, termios* attributes, QString* system) {
  if (::tcgetattr(fd, attributes) != 0) return Reason::NotSerial;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Reason::InUse;
    *system = systemError();
    return Reason::Other;
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    *system = systemError();
    return Reason::Other;
  }
  return Reason::Opened;
}

}  // namespace

qint64 Holder(const QString& device) {
  struct stat node {};
  if (::stat(QFile::encodeName(device).constData(), &node) != 0) return 0;
  const qint64 locker = lockHolder(node);
  return locker ? locker : openHolder(node);
}

Result Open(QSerialPort& port, const QString& device, int baudRate) {
  if (device.isEmpty() || !QFileInfo::exists(device)) return {Reason::NotPresent, 0, {}};
  port.setPortName(device);
  port.setReadBufferSize(SerialLine::kReceiveQueue);
  if (!port.open(QIODevice::ReadWrite)) {
    const auto error = port.error();
    if (error == QSerialPort::DeviceNotFoundError) return failed(port, Reason::NotPresent);
    // The port says "permission" both for a device node it may not open and
    // for one that another program holds (its lock, or an exclusive open);
    // the node's own permissions tell which.
    if (error == QSerialPort::PermissionError)
      return mayReadWrite(device) ? failed(port, Reason::InUse, device) : failed(port, Reason::Permission);
    // The port gives up on a device that is no terminal with the system's
    // words alone; it has opened the node already, so opening it once more
    // to ask costs nothing new.
    return isTerminal(device) ? failed(port, Reason::Other) : failed(port, Reason::NotSerial);
  }
  termios attributes {};
  QString system;
  if (const Reason r = claim(static_cast<int>(port.handle()), &attributes, &system); r != Reason::Opened)
    return failed(port, r, device, system);
  const bool lineOk = port.setBaudRate(baudRate) && port.setDataBits(QSerialPort::Data8) &&
                      port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop) &&
                      port.setFlowControl(QSerialPort::NoFlowControl);
  if (!lineOk) return failed(port, Reason::SettingsRefused);
  // A pseudo-terminal has no modem lines; failing to drive them is no error.
  port.setDataTerminalReady(false);
  port.setRequestToSend(false);
  port.clearError();
  port.clear();   // start with empty queues
  return {};
}

namespace {

speed_t speedOf(int baudRate) {
  switch (baudRate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

// Where the serial port's lock file goes: the first of the folders the
// serial port library looks in that this user may write, as that library
// names it ("LCK.." and the device's name below /dev, "/" as "_").
QString lockFilePath(const QString& device) {
  static const char* const folders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                        "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
  QString name = device;
  if (name.startsWith(QLatin1String("/dev/"))) name.remove(0, 5);
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  for (const char* folder : folders) {
    const QByteArray path = folder;
    if (::access(path.constData(), R_OK | W_OK | X_OK) == 0)
      return QString::fromLatin1(path) + QStringLiteral("/LCK..") + name;
  }
  return {};
}

Result refused(int fd, Reason reason, const QString& device, const QString& system = {}) {
  ::close(fd);
  return {reason, reason == Reason::InUse ? Holder(device) : 0, system};
}

}  // namespace

bool SetRate(int fd, int baudRate) {
  const speed_t speed = speedOf(baudRate);
  termios t {};
  if (speed == B0 || ::tcgetattr(fd, &t) != 0) return false;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  // tcsetattr succeeds when any one setting took; the rate is read back.
  termios back {};
  return ::tcgetattr(fd, &back) == 0 && ::cfgetospeed(&back) == speed;
}

Result OpenDescriptor(const QString& device, int baudRate, int* fdOut, std::unique_ptr<QLockFile>* lockFile) {
  *fdOut = -1;
  lockFile->reset();
  if (device.isEmpty() || !QFileInfo::exists(device)) return {Reason::NotPresent, 0, {}};
  // A lock file that a running program holds means the device is in use,
  // whoever that program runs as.
  std::unique_ptr<QLockFile> lock;
  if (const QString path = lockFilePath(device); !path.isEmpty()) {
    lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (!lock->tryLock()) {
      if (lock->error() == QLockFile::LockFailedError) return {Reason::InUse, Holder(device), {}};
      lock.reset();   // a lock folder it cannot write in is no reason to refuse the device
    }
  }
  const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const QString system = systemError();
    if (error == ENOENT || error == ENODEV || error == ENXIO) return {Reason::NotPresent, 0, {}};
    // Another program's exclusive open answers EBUSY; a node this user may
    // not open, EACCES; its permissions tell which.
    if (error == EACCES || error == EPERM || error == EBUSY) {
      if (!mayReadWrite(device)) return {Reason::Permission, 0, {}};
      return {Reason::InUse, Holder(device), {}};
    }
    return {isTerminal(device) ? Reason::Other : Reason::NotSerial, 0, system};
  }
  termios t {};
  QString system;
  if (const Reason r = claim(fd, &t, &system); r != Reason::Opened) return refused(fd, r, device, system);
  // 8N1, raw, no flow control of either kind, reads that never wait.
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0 || !SetRate(fd, baudRate)) {
    system = systemError();
    ::ioctl(fd, TIOCNXCL);
    return refused(fd, Reason::SettingsRefused, device, system);
  }
  // A pseudo-terminal has no modem lines; failing to drive them is no error.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);
  ::tcflush(fd, TCIOFLUSH);   // start with empty queues
  *fdOut = fd;
  *lockFile = std::move(lock);
  return {};
}

void CloseDescriptor(int fd) {
  if (fd < 0) return;
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);   // the flock goes with the last descriptor
}

}  // namespace SerialOpen
