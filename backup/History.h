#pragma once
// The snapshot store: backups the window keeps by itself, one file each, so
// that a setup the user had can be found again without having saved it.
// Each snapshot is a backup file of the usual format, named by its time,
// port and event:
//
//   20250131-120000-123-COM9-eeprom-before.json
//
// Only the newest kMaxSnapshots snapshots, and no more than kMaxBytes in all,
// are kept; older ones go as a new one comes.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "backup/BackupFile.h"

namespace backup {

class History {
 public:
  static constexpr int kMaxSnapshots = 200;
  static constexpr qint64 kMaxBytes = 20 * 1024 * 1024;

  // The events a snapshot is kept for, as they stand in its name.
  static inline const QString kFirstRead = QStringLiteral("first-read");
  static inline const QString kBeforeEeprom = QStringLiteral("eeprom-before");
  static inline const QString kAfterEeprom = QStringLiteral("eeprom-after");
  static inline const QString kBeforeApply = QStringLiteral("apply-before");

  // The user's store: $XDG_DATA_HOME/trimdeck/history (~/.local/share/...).
  static QString DefaultFolder();

  explicit History(QString folder = DefaultFolder());
  const QString& Folder() const { return m_folder; }

  struct Entry {
    QString path;
    QDateTime time;   // UTC, from the name
    QString port;     // "COM9"
    QString event;    // "eeprom-before"
    QList<int> profiles;   // 1..3, read from the file; empty when it does not load
  };

  // Writes the snapshot and prunes the store. The file's path, or empty with
  // the reason in `error`.
  QString Save(const Backup& snapshot, const QString& port, const QString& event, QString* error,
               const QDateTime& now = QDateTime::currentDateTimeUtc());
  // Newest first; files whose names are not snapshots' are left out.
  std::vector<Entry> List() const;

 private:
  void Prune() const;
  QString m_folder;
};

}  // namespace backup
