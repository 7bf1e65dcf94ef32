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
  const QString serial = QSerialPortInfo(target.isEmpty() ? device : target).serialNumber();
  return serial.isEmpty() ? QString() : QStringLiteral("serial ") + serial;
}

}  // namespace cli
