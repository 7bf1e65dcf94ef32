/*
 * Reads and replaces whole files by path, reporting failure as a message that starts with the
 * path. Reading opens first and then judges the open descriptor by type and size before taking
 * bytes. Writing checks what stands at the path and leaves the replacement to QSaveFile. Loading a
 * backup chains the bounded read to the parser, so parsing starts only once the bytes are in
 * memory.
 */
#include "backup/FileAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {
namespace {

QString SystemError(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// What stands at `path` when it is no regular file (a missing file is fine).
QString NotRegular(const struct stat& st) {
  // Only the lstat caller can meet a link here, since a descriptor opened with O_NOFOLLOW never
  // refers to one.
  if (S_ISLNK(st.st_mode)) return QStringLiteral("is a symbolic link");
  if (S_ISDIR(st.st_mode)) return QStringLiteral("is a folder");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("is a device");
  if (S_ISFIFO(st.st_mode)) return QStringLiteral("is a FIFO");
  if (S_ISSOCK(st.st_mode)) return QStringLiteral("is a socket");
  return {};
}

}  // namespace

bool ReadRegularFile(const QString& path, QByteArray* bytes, QString* error, qint64 maxSize) {
  const QByteArray name = QFile::encodeName(path);
  // Opened without following a link and without waiting on a FIFO; what is
  // read is judged on the descriptor, so nothing can be swapped in between.
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once, because building the message may change it. With O_NOFOLLOW, a link
    // as the last path component fails with ELOOP, whose system text would puzzle a user.
    const int e = errno;
    *error = QStringLiteral("%1: cannot read: %2")
                 .arg(path, e == ELOOP ? QStringLiteral("it is a symbolic link") : SystemError(e));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = QStringLiteral("%1: cannot read: it %2").arg(path, NotRegular(st).isEmpty() ? QStringLiteral("is no regular file") : NotRegular(st));
    ::close(fd);
    return false;
  }
  if (st.st_size > maxSize) {
    *error = QStringLiteral("%1: cannot read: %2 bytes is too large for a backup (at most %3)")
                 .arg(path)
                 .arg(qint64(st.st_size))
                 .arg(maxSize);
    ::close(fd);
    return false;
  }
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    *error = QStringLiteral("%1: cannot read: %2").arg(path, f.errorString());
    ::close(fd);
    return false;
  }
  *bytes = f.read(maxSize + 1);
  // The read asks for one byte more than allowed, so a file that grew past the limit after fstat
  // shows up here instead of being cut silently.
  if (bytes->size() > maxSize) {
    *error = QStringLiteral("%1: cannot read: the file grew while it was read").arg(path);
    return false;
  }
  return true;
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
  struct stat st {};
  // lstat looks at a link itself, not at its target. When it fails, as for a missing file, the
  // open below decides.
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = QStringLiteral("%1: not written: it %2").arg(path, NotRegular(st));
    return false;
  }
  // The temporary file lies beside the target and is renamed over it.
  QSaveFile file(path);
  // Without the fallback, a folder that takes no temporary file makes open fail instead of having
  // the target overwritten in place.
  file.setDirectWriteFallback(false);
  // The order matters: commit, which does the rename, is reached only after all bytes were
  // accepted.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    *error = QStringLiteral("%1: cannot write: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

LoadedBackup LoadBackupFile(const QString& path) {
  QByteArray bytes;
  LoadedBackup loaded;
  if (!ReadRegularFile(path, &bytes, &loaded.error)) return loaded;
  return ReadBackup(bytes, path);
}

}  // namespace backup
