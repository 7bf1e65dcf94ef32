#include "platform/serial/PortMap.h"

#include <QFileInfo>
#include <QFile>
#include <optional>
#include <sys/stat.h>

#include "platform/serial/PortFolder.h"

namespace PortMap {
namespace {

bool isCharDevice(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

QString folderEntry(int comNumber) {
  const QString entry = PortFolder::EntryPath(comNumber);
  const QFileInfo info(entry);
  if (!info.exists() && !info.isSymLink()) return {};
  return info.isSymLink() ? info.symLinkTarget() : entry;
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

std::optional<PortInfo> probe(int n) {
  const QString entry = folderEntry(n);
  if (!entry.isEmpty()) {
    if (!isCharDevice(entry)) return std::nullopt;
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
  const QString entry = folderEntry(n);
  if (!entry.isEmpty()) return entry;
  return tableDisabled() ? QString() : TableDevice(n);
}

QList<PortInfo> PresentPorts(int maxPorts) {
  QList<PortInfo> ports;
  for (int n = 1; n <= std::min(maxPorts, kMaxComPorts); ++n)
    if (auto p = probe(n)) ports << *p;
  return ports;
}

}  // namespace PortMap
