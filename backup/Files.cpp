#include "backup/Files.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {
namespace {

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QByteArray Encoded(const QString& path) { return QFile::encodeName(path); }

// What a file that is not a regular one is, for the message.
QString KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  return QStringLiteral("not a regular file");
}

QString SizeText(qint64 bytes) {
  if (bytes >= 1024 * 1024) return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
  if (bytes >= 1024) return QStringLiteral("%1 KiB").arg(bytes / 1024);
  return QStringLiteral("%1 bytes").arg(bytes);
}

}  // namespace

FileText ReadRegularFile(const QString& path, qint64 maxBytes) {
  FileText result;
  auto fail = [&](const QString& why) {
    result.text.clear();
    result.error = QStringLiteral("%1: cannot read: %2").arg(path, why);
    return result;
  };
  // Without blocking: opening a FIFO for reading would otherwise wait for a
  // writer for ever. Regular files ignore the flag.
  const int fd = ::open(Encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(SystemError(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(SystemError(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(KindOf(st.st_mode) + QStringLiteral(", not a regular file"));
  }
  const QString tooLarge = QStringLiteral("larger than %1, no backup").arg(SizeText(maxBytes));
  if (st.st_size > maxBytes) {
    ::close(fd);
    return fail(QStringLiteral("%1 bytes is %2").arg(qint64(st.st_size)).arg(tooLarge));
  }
  // Reads one byte beyond the bound, so that a file that grows meanwhile is
  // still refused rather than read in part.
  result.text.resize(qsizetype(maxBytes + 1));
  qint64 have = 0;
  while (have <= maxBytes) {
    const ssize_t n = ::read(fd, result.text.data() + have, std::size_t(maxBytes + 1 - have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(SystemError(error));
    }
    if (n == 0) break;
    have += n;
  }
  ::close(fd);
  if (have > maxBytes) return fail(tooLarge);
  result.text.resize(qsizetype(have));
  return result;
}

SafeFile::~SafeFile() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_temp.isEmpty()) ::unlink(Encoded(m_temp).constData());
}

QString SafeFile::TargetProblem(bool replace) const {
  struct stat st {};
  if (::lstat(Encoded(m_path).constData(), &st) != 0) {
    const int error = errno;
    if (error != ENOENT) return QStringLiteral("%1: cannot write: %2").arg(m_path, SystemError(error));
    // A new file: its folder must be there.
    const QString folder = QFileInfo(m_path).absolutePath();
    struct stat dir {};
    if (::stat(Encoded(folder).constData(), &dir) != 0 || !S_ISDIR(dir.st_mode))
      return QStringLiteral("%1: cannot write: the folder %2 does not exist").arg(m_path, folder);
    return QString();
  }
  if (!S_ISREG(st.st_mode))
    return QStringLiteral("%1: cannot write: it is %2; a backup replaces only a regular file")
        .arg(m_path, KindOf(st.st_mode));
  if (!replace) return QStringLiteral("%1 exists (use --force to replace it)").arg(m_path);
  return QString();
}

QString SafeFile::Open(const QString& path, bool replace) {
  m_path = path;
  m_replace = replace;
  if (const QString problem = TargetProblem(replace); !problem.isEmpty()) return problem;

  // Beside the target, so that the rename stays on one file system; a short
  // name of our own, so that a target name near the system's limit still fits.
  static std::atomic<int> serial{0};
  const QString folder = QFileInfo(m_path).absolutePath();
  for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
    const QString temp = QStringLiteral("%1/.trimdeck-%2-%3.tmp").arg(folder).arg(::getpid()).arg(serial++);
    m_fd = ::open(Encoded(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
      m_temp = temp;
    } else if (errno != EEXIST) {
      return QStringLiteral("%1: cannot write: %2").arg(m_path, SystemError(errno));
    }
  }
  if (m_fd < 0) return QStringLiteral("%1: cannot write: no temporary name free in %2").arg(m_path, folder);
  // A replaced file keeps its permissions.
  struct stat st {};
  if (::lstat(Encoded(m_path).constData(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(m_fd, st.st_mode & 07777);
  return QString();
}

QString SafeFile::Commit(const QByteArray& text) {
  if (m_fd < 0) return QStringLiteral("%1: cannot write: not opened").arg(m_path);
  auto fail = [&](int error) { return QStringLiteral("%1: cannot write: %2").arg(m_path, SystemError(error)); };
  qsizetype done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(m_fd, text.constData() + done, std::size_t(text.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += n;
  }
  if (::fsync(m_fd) != 0) return fail(errno);
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) return fail(errno);
  // Whatever appeared at the path while the controller was read is checked
  // again: the rename must not replace a link, a device or a file made since.
  if (const QString problem = TargetProblem(m_replace); !problem.isEmpty()) return problem;
  // A file that is not to be replaced is also not replaced by one made
  // between that check and the rename: the kernel refuses it.
  const int renamed = m_replace ? ::rename(Encoded(m_temp).constData(), Encoded(m_path).constData())
                                : ::renameat2(AT_FDCWD, Encoded(m_temp).constData(), AT_FDCWD,
                                              Encoded(m_path).constData(), RENAME_NOREPLACE);
  if (renamed != 0) {
    if (errno == EEXIST) return QStringLiteral("%1 exists (use --force to replace it)").arg(m_path);
    return fail(errno);
  }
  m_temp.clear();
  // The new name is on the disk too, not only the file's bytes.
  const int folder = ::open(Encoded(QFileInfo(m_path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return QString();
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
  SafeFile file;
  QString problem = file.Open(path, true);
  if (problem.isEmpty()) problem = file.Commit(bytes);
  if (problem.isEmpty()) return true;
  *error = problem;
  return false;
}

LoadedBackup LoadBackupFile(const QString& path) {
  const FileText file = ReadRegularFile(path);
  if (!file.error.isEmpty()) {
    LoadedBackup failed;
    failed.error = file.error;
    return failed;
  }
  return ReadBackup(file.text, path);
}

}  // namespace backup
