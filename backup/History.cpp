/*
 * Keeps snapshots as files in one folder, with the file name as the only index: time, port and
 * event are written into it and parsed back out. Saving picks a free name, writes the backup and
 * then prunes. Listing and pruning skip names that do not fit the pattern, so other files in the
 * folder are neither shown nor deleted.
 */
#include "backup/History.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

#include "backup/FileAccess.h"

namespace backup {
namespace {

// Fixed-width digits from year down to millisecond, so sorting names as text also sorts them by
// time.
constexpr const char* kTimeFormat = "yyyyMMdd-HHmmss-zzz";

const QRegularExpression& NamePattern() {
  // The event is matched lazily so that a trailing number stays out of it: "eeprom-before-2" gives
  // the event "eeprom-before" and the number 2. A port or event of another form would make a saved
  // file invisible to List() and Prune().
  static const QRegularExpression re(
      QStringLiteral("^(\\d{8}-\\d{6}-\\d{3})-(COM\\d+)-([a-z-]+?)(?:-(\\d+))?\\.json$"));
  return re;
}

}  // namespace

QString History::DefaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/trimdeck/history");
}

History::History(QString folder) : m_folder(std::move(folder)) {}

QString History::Save(const Backup& snapshot, const QString& port, const QString& event, QString* error,
                      const QDateTime& now) {
  if (!QDir().mkpath(m_folder)) {
    *error = QStringLiteral("%1: cannot create the folder").arg(m_folder);
    return {};
  }
  const QString stem = QStringLiteral("%1/%2-%3-%4").arg(m_folder, now.toUTC().toString(QLatin1String(kTimeFormat)), port, event);
  // Two snapshots within one millisecond (both pages of a first read) keep both.
  QString path = stem + QStringLiteral(".json");
  // The first duplicate gets "-2", the next "-3", until a name is free.
  for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1.json").arg(n);
  if (!WriteFileAtomically(path, WriteBackup(snapshot), error)) return {};
  Prune();
  return path;
}

std::vector<History::Entry> History::List() const {
  std::vector<Entry> entries;
  const QDir dir(m_folder);
  for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::Reversed)) {
    const auto m = NamePattern().match(info.fileName());
    if (!m.hasMatch()) continue;
    Entry e;
    e.path = info.filePath();
    e.time = QDateTime::fromString(m.captured(1), QLatin1String(kTimeFormat));
    // The parsed digits are already UTC; this relabels them without shifting the clock time.
    e.time.setTimeSpec(Qt::UTC);
    e.port = m.captured(2);
    e.event = m.captured(3);
    const LoadedBackup loaded = LoadBackupFile(e.path);
    // A snapshot that fails to load is still listed, with no profiles.
    if (loaded.error.isEmpty())
      for (const ProfileBackup& p : loaded.backup.profiles) e.profiles << p.profile + 1;
    entries.push_back(e);
  }
  // The names sort by time; the same millisecond by the number after the event.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
  return entries;
}

void History::Prune() const {
  const QDir dir(m_folder);
  qint64 bytes = 0;
  int kept = 0;
  for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::Reversed)) {
    if (!NamePattern().match(info.fileName()).hasMatch()) continue;
    bytes += info.size();
    // Files come newest first and the byte total never shrinks, so once a limit is passed all
    // older snapshots go too. With 201 small snapshots, only the oldest is removed.
    if (++kept > kMaxSnapshots || bytes > kMaxBytes) QFile::remove(info.filePath());
  }
}

}  // namespace backup
