#include "platform/serial/PortMap.h"

#include <QFileInfo>
#include <QSerialPortInfo>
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

// The serial devices the system knows of, by path, with their descriptions.
// Table devices are present only when listed here, which leaves out the
// placeholder UART nodes that exist without hardware behind them.
// TRIMDECK_NO_SYSTEM_PORTS=1 leaves only the port folder (tests use it, so
// that no real device is ever touched).
bool tableDisabled() { return qEnvironmentVariableIntValue("TRIMDECK_NO_SYSTEM_PORTS") == 1; }
QList<QSerialPortInfo> systemPorts() {
  return tableDisabled() ? QList<QSerialPortInfo>{} : QSerialPortInfo::availablePorts();
}

QString describe(const QSerialPortInfo& info) {
  QStringList parts;
  if (!info.description().isEmpty()) parts << info.description();
  if (!info.manufacturer().isEmpty()) parts << info.manufacturer();
  if (!info.serialNumber().isEmpty()) parts << QStringLiteral("serial %1").arg(info.serialNumber());
  return parts.join(QStringLiteral(", "));
}

std::optional<PortInfo> probe(int n, const QList<QSerialPortInfo>& system) {
  const QString entry = folderEntry(n);
  if (!entry.isEmpty()) {
    if (!isCharDevice(entry)) return std::nullopt;
    PortInfo p{n, entry, {}};
    const QString canonical = QFileInfo(entry).canonicalFilePath();
    for (const auto& s : system)
      if (s.systemLocation() == canonical) p.description = describe(s);
    if (p.description.isEmpty() && entry.startsWith(QLatin1String("/dev/pts/")))
      p.description = QStringLiteral("pseudo-terminal");
    return p;
  }
  const QString device = TableDevice(n);
  if (tableDisabled()) return std::nullopt;
  for (const auto& s : system)
    if (s.systemLocation() == device && isCharDevice(device)) return PortInfo{n, device, describe(s)};
  return std::nullopt;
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
  const auto system = systemPorts();
  QList<PortInfo> ports;
  for (int n = 1; n <= std::min(maxPorts, kMaxComPorts); ++n)
    if (auto p = probe(n, system)) ports << *p;
  return ports;
}

bool IsPresent(int n) {
  if (n < 1 || n > kMaxComPorts) return false;
  return probe(n, systemPorts()).has_value();
}

}  // namespace PortMap
