#pragma once
// Reading and writing backup files by path for the window, the history and
// the simulator: only a regular file is read, and only up to a size no
// backup comes near; a file is written beside its target and renamed over
// it, never through a symbolic link or onto a device.
//
// Kept apart from the format on purpose: one place to hold the file-system
// rules, so that they can be replaced whole by a shared implementation.

#include <QByteArray>
#include <QString>

#include "backup/BackupFile.h"

namespace backup {

// Far beyond any backup (three profiles are some 10 KiB of JSON).
inline constexpr qint64 kMaxBackupFileSize = 4 * 1024 * 1024;

// The file's bytes, or false with "<path>: <why>" in `error`.
bool ReadRegularFile(const QString& path, QByteArray* bytes, QString* error, qint64 maxSize = kMaxBackupFileSize);

// Replaces (or creates) `path` with `bytes` in one step: readers see the old
// file or the new one, never a part. Refuses a path that is a symbolic link,
// a device, a FIFO or a folder. False with "<path>: <why>" in `error`.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error);

// The file read with the shared reader; a file that cannot be read gets its
// reason in `error` the same way.
LoadedBackup LoadBackupFile(const QString& path);

}  // namespace backup
