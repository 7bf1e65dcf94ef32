#include "platform/serial/PortFolder.h"

#include <QDir>
#include <unistd.h>

namespace PortFolder {

QString Path() {
  const QByteArray over = qgetenv("TRIMDECK_PORT_DIR");
  if (!over.isEmpty()) return QString::fromLocal8Bit(over);
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return QString::fromLocal8Bit(runtime) + QStringLiteral("/trimdeck/ports");
  return QDir::tempPath() + QStringLiteral("/trimdeck-%1/ports").arg(::getuid());
}

QString EntryPath(int comNumber) { return Path() + QStringLiteral("/COM%1").arg(comNumber); }

}  // namespace PortFolder
