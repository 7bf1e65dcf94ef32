#include "platform/serial/PortFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortFolder {
namespace {

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

QString resolved(const QString& dir) {
  char buf[PATH_MAX];
  if (!::realpath(QFile::encodeName(dir).constData(), buf)) return {};
  return QFile::decodeName(buf);
}

QString parentOf(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool makeLevel(const QString& dir, QString* why) {
  if (::mkdir(QFile::encodeName(dir).constData(), 0700) == 0 || errno == EEXIST) return true;
  if (why) *why = QStringLiteral("cannot create port folder %1: %2").arg(dir, systemError());
  return false;
}

}  // namespace

QString Path() {
  const QByteArray over = qgetenv("TRIMDECK_PORT_DIR");
  if (!over.isEmpty()) return QString::fromLocal8Bit(over);
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return QString::fromLocal8Bit(runtime) + QStringLiteral("/trimdeck/ports");
  return QDir::tempPath() + QStringLiteral("/trimdeck-%1/ports").arg(::getuid());
}

QString EntryPath(int comNumber) { return Path() + QStringLiteral("/COM%1").arg(comNumber); }

bool IsDefault() { return qgetenv("TRIMDECK_PORT_DIR").isEmpty(); }

QString Problem(const QString& dir) {
  struct stat st {};
  if (::stat(QFile::encodeName(dir).constData(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return QStringLiteral("port folder %1: %2").arg(dir, systemError());
  }
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("port folder %1 is not a folder").arg(dir);
  const uid_t me = ::getuid();
  QString level = resolved(dir);
  if (level.isEmpty()) return QStringLiteral("port folder %1: %2").arg(dir, systemError());
  for (bool first = true;; first = false) {
    if (::stat(QFile::encodeName(level).constData(), &st) != 0)
      return QStringLiteral("port folder %1: %2: %3").arg(dir, level, systemError());
    if (st.st_uid != me && st.st_uid != 0)
      return QStringLiteral("port folder %1 is not safe: %2 belongs to another user (uid %3)")
          .arg(dir, level)
          .arg(st.st_uid);
    // Above the folder, a sticky folder (the temp folder) lets nobody else
    // move what is ours, and a root-owned one ends what others could change.
    if (!first && (st.st_mode & S_ISVTX)) return {};
    if (st.st_mode & (S_IWGRP | S_IWOTH))
      return QStringLiteral("port folder %1 is not safe: %2 is writable by %3")
          .arg(dir, level, (st.st_mode & S_IWOTH) ? QStringLiteral("others") : QStringLiteral("its group"));
    if ((!first && st.st_uid == 0) || level == QLatin1String("/")) return {};
    level = parentOf(level);
  }
}

QString UsableDir() {
  const QString dir = Path();
  if (!QFileInfo(dir).isDir() || !Problem(dir).isEmpty()) return {};
  return resolved(dir);
}

bool Prepare(const QString& dir, bool withParent, QString* why) {
  if (withParent && !makeLevel(parentOf(QDir::cleanPath(dir)), why)) return false;
  if (!makeLevel(dir, why)) return false;
  const QString problem = Problem(dir);
  if (!problem.isEmpty()) {
    if (why) *why = problem;
    return false;
  }
  if (!QFileInfo(dir).isDir()) {
    if (why) *why = QStringLiteral("port folder %1 is not a folder").arg(dir);
    return false;
  }
  return true;
}

bool OwnerGone(const QString& entryPath) {
  const QByteArray lock = QFile::encodeName(entryPath + QLatin1String(kLockSuffix));
  const int fd = ::open(lock.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;   // no lock: an entry made by hand
  // A shared lock is granted only while no simulator holds its exclusive one.
  const bool gone = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return gone;
}

}  // namespace PortFolder
