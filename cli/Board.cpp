#include "cli/Board.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace cli {

QString ByIdFolder() {
  const QString folder = qEnvironmentVariable("TRIMDECK_BY_ID_DIR");
  return folder.isEmpty() ? QStringLiteral("/dev/serial/by-id") : folder;
}

QString BoardIdentity(const QString& device) {
  const QFileInfo given(device);
  const QDir folder(ByIdFolder());
  // Named by its by-id entry already: that name is the identity.
  if (given.absolutePath() == folder.absolutePath() && given.isSymLink()) return given.fileName();
  const QString target = given.canonicalFilePath();
  if (!target.isEmpty()) {
    const QFileInfoList entries = folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries)
      if (e.canonicalFilePath() == target) return e.fileName();
  }
  // Only a device with hardware behind it has a descriptor to ask, and asking
  // walks every port the system has: not for a pseudo-terminal.
  const QString node = target.isEmpty() ? device : target;
  if (!QFileInfo::exists(QStringLiteral("/sys/class/tty/%1/device").arg(QFileInfo(node).fileName()))) return QString();
  const QString serial = QSerialPortInfo(node).serialNumber();
  return serial.isEmpty() ? QString() : QStringLiteral("serial ") + serial;
}

}  // namespace cli
