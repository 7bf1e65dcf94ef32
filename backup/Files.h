#pragma once
// Reading and writing backup files safely: a backup is read only from a
// regular file of bounded size, and written only to a new file or over an
// existing regular file (never through a symlink, never over a FIFO or a
// device), whole or not at all. Errors come back as messages for the user;
// nothing here prints.

#include <QByteArray>
#include <QString>

#include "backup/BackupFile.h"

namespace backup {

// A three-profile backup is about 3 KiB; anything far beyond is no backup.
inline constexpr qint64 kMaxBackupFileBytes = 1024 * 1024;

struct FileText {
  QByteArray text;
  QString error;   // "<file>: <reason>"; empty when it was read
};

// The whole file, if it is a regular file of at most `maxBytes` (opened
// without blocking, so a FIFO is refused rather than waited on).
FileText ReadRegularFile(const QString& path, qint64 maxBytes = kMaxBackupFileBytes);

// A file written beside its target under a temporary name and renamed over
// it once complete. Open() checks the target and creates the temporary file
// (O_EXCL), so a path that cannot be written is known before any work is
// done; Commit() writes, syncs and renames. Until Commit() succeeds the target
// is untouched; the temporary file goes away with the object.
class SafeFile {
 public:
  SafeFile() = default;
  ~SafeFile();
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // `replace`: an existing regular file may be replaced; otherwise its
  // presence is refused with "<file> exists (use --force to replace it)".
  // Returns the error, empty when the target can be written.
  QString Open(const QString& path, bool replace);
  QString Commit(const QByteArray& text);

 private:
  QString TargetProblem(bool replace) const;

  QString m_path;
  QString m_temp;
  bool m_replace = false;
  int m_fd = -1;
};

// `bytes` written to `path` through a SafeFile that may replace a regular
// file there (the window's file dialog has asked already). False with the
// reason in `error`.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error);

// The file read with the shared reader; a file that cannot be read gets its
// reason in `error` the same way.
LoadedBackup LoadBackupFile(const QString& path);

}  // namespace backup
