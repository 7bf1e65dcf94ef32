#include "platform/serial/PortMap.h"

#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/serial/PortFolder.h"

namespace PortMap {
namespace {

bool isCharDevice(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The kernel's own list of terminal drivers: name, node prefix, major, minor
// range, type. A port is a line of type "serial" (UARTs, USB adapters,
// Bluetooth) or the slave side of a pseudo-terminal; the console, /dev/tty,
// /dev/ptmx and the virtual terminals are terminals of other types.
struct TtyDrivers {
  struct Range {
    unsigned major, first, last;
    bool pty;
  };
  bool known = false;
  QList<Range> ports;

  static TtyDrivers Read() {
    TtyDrivers d;
    QFile f(QStringLiteral("/proc/tty/drivers"));
    if (!f.open(QIODevice::ReadOnly)) return d;
    d.known = true;
    for (const QByteArray& line : f.readAll().split('\n')) {
      const QList<QByteArray> w = line.simplified().split(' ');
      if (w.size() < 5) continue;
      const QByteArray type = w.at(w.size() - 1);
      if (type != "serial" && type != "pty:slave") continue;
      const QList<QByteArray> minors = w.at(w.size() - 2).split('-');
      bool ok1 = false, ok2 = false, ok3 = false;
      const unsigned major = w.at(w.size() - 3).toUInt(&ok1);
      const unsigned first = minors.first().toUInt(&ok2);
      const unsigned last = minors.last().toUInt(&ok3);
      if (ok1 && ok2 && ok3) d.ports.append({major, first, last, type == "pty:slave"});
    }
    return d;
  }
  // A pseudo-terminal opens only at its own node in /dev/pts, not at a copy.
  bool IsPort(dev_t dev, bool ptyOk) const {
    for (const Range& r : ports)
      if (major(dev) == r.major && minor(dev) >= r.first && minor(dev) <= r.last) return ptyOk || !r.pty;
    return false;
  }
};

// Without the kernel's list, the names serial lines have in /dev.
bool serialName(const QString& canonical) {
  static const QRegularExpression names(QStringLiteral("^/dev/(pts/[0-9]+|tty[A-Za-z][A-Za-z0-9._-]*|rfcomm[0-9]+)$"));
  return names.match(canonical).hasMatch();
}

// What the entry COM<n> in `folder` stands for. `claimed`: the entry exists,
// so the number is the folder's. The device is empty when the entry must not
// be followed: it leads to something other than a serial line (/dev/null, a
// file, the terminal multiplexer), or the simulator that made it is gone.
QString folderEntry(const PortFolder::Folder& folder, int comNumber, const TtyDrivers& drivers, bool* claimed) {
  *claimed = false;
  if (!folder.IsOpen()) return {};
  const QString name = QStringLiteral("COM%1").arg(comNumber);
  const QByteArray encoded = QFile::encodeName(name);
  struct stat st {};
  if (::fstatat(folder.Descriptor(), encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  *claimed = true;
  if (PortFolder::OwnerGone(folder, name)) return {};
  // Follow the link once, here, and open what it leads to: a link changed
  // later does not change what was checked.
  const bool link = S_ISLNK(st.st_mode);
  QString device = folder.Resolved() + QLatin1Char('/') + name;
  if (link) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(folder.Descriptor(), encoded.constData(), target, sizeof target);
    if (n <= 0 || n >= ssize_t(sizeof target)) return {};
    const QString to = QFile::decodeName(QByteArray(target, n));
    device = QFileInfo(to.startsWith(QLatin1Char('/')) ? to : folder.Resolved() + QLatin1Char('/') + to)
                 .canonicalFilePath();
  }
  if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
    return {};
  const bool port = drivers.known ? drivers.IsPort(st.st_rdev, link) : link && serialName(device);
  return port ? device : QString();
}

// TRIMDECK_NO_SYSTEM_PORTS=1 leaves only the port folder (tests use it, so
// that no real device is ever touched).
bool tableDisabled() { return qEnvironmentVariableIntValue("TRIMDECK_NO_SYSTEM_PORTS") == 1; }

QString readSysfs(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).trimmed();
}

// What the kernel says about a tty, without opening it (opening a serial
// device can raise its modem lines and reset the board behind it).
// USB adapters and CDC devices exist only while plugged in; an on-board UART
// node exists always, so it counts only when the kernel found a UART behind
// it (its type is not 0, "unknown").
bool tableDevicePresent(const QString& device) {
  if (!isCharDevice(device)) return false;
  const QString name = QFileInfo(device).fileName();
  if (name.startsWith(QLatin1String("ttyS"))) {
    const QString type = readSysfs(QStringLiteral("/sys/class/tty/%1/type").arg(name));
    return !type.isEmpty() && type != QLatin1String("0");
  }
  return true;
}

// The adapter's own words: product, manufacturer and serial number of the USB
// device above the tty in sysfs, when there is one.
QString describeDevice(const QString& device) {
  const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
  QString dir = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(name)).canonicalFilePath();
  for (int up = 0; up < 4 && !dir.isEmpty() && dir != QLatin1String("/"); ++up) {
    const QString product = readSysfs(dir + QStringLiteral("/product"));
    if (!product.isEmpty()) {
      QStringList parts{product};
      const QString maker = readSysfs(dir + QStringLiteral("/manufacturer"));
      const QString serial = readSysfs(dir + QStringLiteral("/serial"));
      if (!maker.isEmpty()) parts << maker;
      if (!serial.isEmpty()) parts << QStringLiteral("serial %1").arg(serial);
      return parts.join(QStringLiteral(", "));
    }
    dir = QFileInfo(dir).path();
  }
  if (name.startsWith(QLatin1String("ttyS"))) return QStringLiteral("on-board serial port");
  return {};
}

std::optional<PortInfo> probe(int n, const PortFolder::Folder& folder, const TtyDrivers& drivers) {
  bool claimed = false;
  const QString entry = folderEntry(folder, n, drivers, &claimed);
  if (claimed) {
    if (entry.isEmpty()) return std::nullopt;
    PortInfo p{n, entry, describeDevice(entry)};
    if (p.description.isEmpty() && QFileInfo(entry).canonicalFilePath().startsWith(QLatin1String("/dev/pts/")))
      p.description = QStringLiteral("pseudo-terminal");
    return p;
  }
  if (tableDisabled()) return std::nullopt;
  const QString device = TableDevice(n);
  if (!tableDevicePresent(device)) return std::nullopt;
  return PortInfo{n, device, describeDevice(device)};
}

}  // namespace

QString TableDevice(int n) {
  if (n >= 1 && n <= 8) return QStringLiteral("/dev/ttyS%1").arg(n - 1);
  if (n >= 9 && n <= 20) return QStringLiteral("/dev/ttyUSB%1").arg(n - 9);
  if (n >= 21 && n <= 32) return QStringLiteral("/dev/ttyACM%1").arg(n - 21);
  return {};
}

QString DevicePath(int n) {
  if (n < 1 || n > kMaxComPorts) return {};
  bool claimed = false;
  const QString entry = folderEntry(PortFolder::Usable(), n, TtyDrivers::Read(), &claimed);
  if (claimed) return entry;
  return tableDisabled() ? QString() : TableDevice(n);
}

QList<PortInfo> PresentPorts(int maxPorts) {
  QList<PortInfo> ports;
  const PortFolder::Folder folder = PortFolder::Usable();
  const TtyDrivers drivers = TtyDrivers::Read();
  for (int n = 1; n <= std::min(maxPorts, kMaxComPorts); ++n)
    if (auto p = probe(n, folder, drivers)) ports << *p;
  return ports;
}

}  // namespace PortMap
