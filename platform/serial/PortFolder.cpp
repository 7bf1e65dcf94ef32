#include "platform/serial/PortFolder.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace PortFolder {
namespace {

// As the kernel: a path that takes more links than this is a loop.
constexpr int kMaxLinks = 40;

QString systemError(int error = errno) { return QString::fromLocal8Bit(std::strerror(error)); }

QString parentOf(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool makeLevel(const QString& dir, QString* why) {
  if (::mkdir(QFile::encodeName(dir).constData(), 0700) == 0 || errno == EEXIST) return true;
  if (why) *why = QStringLiteral("cannot create port folder %1: %2").arg(dir, systemError());
  return false;
}

bool ownedByUs(uid_t owner) { return owner == ::getuid() || owner == 0; }

// A descriptor closed on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
  int Release() { return std::exchange(fd, -1); }
};

// O_PATH: a level the user may pass through but not list opens too, as it
// resolves for a path.
int openLevel(int at, const char* name) {
  return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens `dir` one level at a time. A link is read, checked and followed
// here; every level is opened with O_NOFOLLOW, so the kernel never follows a
// link we did not check. Returns the folder's descriptor and its path
// without links (in `resolved`); -1 with `problem` empty when it is missing.
int openWalk(const QString& dir, QString* resolved, QString* problem) {
  QList<QByteArray> rest = QFile::encodeName(dir).split('/');
  const bool absolute = dir.startsWith(QLatin1Char('/'));
  Fd level(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  QStringList at;   // the levels opened so far, from "/"
  if (!absolute) at = QDir::currentPath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (level.fd < 0) {
    *problem = QStringLiteral("port folder %1: %2").arg(dir, systemError());
    return -1;
  }
  int links = 0;
  while (!rest.isEmpty()) {
    const QByteArray name = rest.takeFirst();
    if (name.isEmpty() || name == ".") continue;
    const QString here = QLatin1Char('/') + at.join(QLatin1Char('/'));
    const QString path = (at.isEmpty() ? QString() : here) + QLatin1Char('/') + QFile::decodeName(name);
    struct stat st {};
    if (::fstatat(level.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return -1;
      *problem = QStringLiteral("port folder %1: %2: %3").arg(dir, path, systemError());
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      // Whoever owns a link decides where it leads, at any time.
      if (!ownedByUs(st.st_uid)) {
        *problem = QStringLiteral("port folder %1 is not safe: the link %2 belongs to another user (uid %3)")
                       .arg(dir, path)
                       .arg(st.st_uid);
        return -1;
      }
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(level.fd, name.constData(), target, sizeof target);
      if (++links > kMaxLinks || n <= 0 || n >= ssize_t(sizeof target)) {
        *problem = QStringLiteral("port folder %1: %2: %3").arg(dir, path, systemError(n < 0 ? errno : ELOOP));
        return -1;
      }
      const QByteArray to(target, n);
      rest = to.split('/') + rest;
      if (to.startsWith('/')) {
        level.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        at.clear();
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (!rest.isEmpty()) return -1;   // a file on the way: nothing is there
      *problem = QStringLiteral("port folder %1 is not a folder").arg(dir);
      return -1;
    }
    const int next = openLevel(level.fd, name.constData());
    if (next < 0) {
      // Swapped for something else since it was looked at.
      *problem = QStringLiteral("port folder %1: %2: %3").arg(dir, path, systemError());
      return -1;
    }
    level.Reset(next);
    if (name == "..") {
      if (!at.isEmpty()) at.removeLast();
    } else {
      at << QFile::decodeName(name);
    }
  }
  *resolved = QLatin1Char('/') + at.join(QLatin1Char('/'));
  return level.Release();
}

// Checks the open folder and the folders above it, each reached through
// the one below (its "..", not a name someone could move).
QString checkLevels(int folder, const QString& dir, QString path) {
  struct stat root {};
  ::stat("/", &root);
  Fd level(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  for (bool first = true;; first = false) {
    struct stat st {};
    if (level.fd < 0 || ::fstat(level.fd, &st) != 0)
      return QStringLiteral("port folder %1: %2: %3").arg(dir, path, systemError());
    if (!ownedByUs(st.st_uid))
      return QStringLiteral("port folder %1 is not safe: %2 belongs to another user (uid %3)")
          .arg(dir, path)
          .arg(st.st_uid);
    // Above the folder, a sticky folder (the temp folder) lets nobody else
    // move what is ours, and a root-owned one ends what others could change.
    if (!first && (st.st_mode & S_ISVTX)) return {};
    if (st.st_mode & (S_IWGRP | S_IWOTH))
      return QStringLiteral("port folder %1 is not safe: %2 is writable by %3")
          .arg(dir, path, (st.st_mode & S_IWOTH) ? QStringLiteral("others") : QStringLiteral("its group"));
    const bool top = st.st_dev == root.st_dev && st.st_ino == root.st_ino;
    if ((!first && st.st_uid == 0) || top) return {};
    level.Reset(::openat(level.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    path = parentOf(path);
  }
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

Folder::~Folder() {
  if (m_fd >= 0) ::close(m_fd);
}

Folder::Folder(Folder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::exchange(other.m_path, {})) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

Folder Folder::Open(const QString& dir, QString* problem) {
  QString why;
  Folder folder;
  folder.m_fd = openWalk(dir, &folder.m_path, &why);
  if (folder.IsOpen()) {
    why = checkLevels(folder.m_fd, dir, folder.m_path);
    if (!why.isEmpty()) folder = Folder();
  }
  if (problem) *problem = why;
  return folder;
}

QString Problem(const QString& dir) {
  QString why;
  Folder::Open(dir, &why);
  return why;
}

Folder Usable() { return Folder::Open(Path()); }

bool Prepare(const QString& dir, bool withParent, QString* why) {
  if (withParent && !makeLevel(parentOf(QDir::cleanPath(dir)), why)) return false;
  if (!makeLevel(dir, why)) return false;
  QString problem;
  const Folder folder = Folder::Open(dir, &problem);
  if (!folder.IsOpen()) {
    if (why) *why = problem.isEmpty() ? QStringLiteral("port folder %1 is not a folder").arg(dir) : problem;
    return false;
  }
  return true;
}

bool OwnerGone(const Folder& folder, const QString& name) {
  if (!folder.IsOpen()) return false;
  const QByteArray lock = QFile::encodeName(name + QLatin1String(kLockSuffix));
  const int fd = ::openat(folder.Descriptor(), lock.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;   // no lock: an entry made by hand
  // A shared lock is granted only while no simulator holds its exclusive one.
  const bool gone = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return gone;
}

}  // namespace PortFolder
