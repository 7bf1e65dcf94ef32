#include "platform/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>
#include <cstdint>
#include <sys/stat.h>

#include "platform/Error.h"

namespace {

constexpr qint64 kMaxFileSize = 1024 * 1024;

// The file that holds the key. On Windows without TRIMDECK_SETTINGS the key
// is in the registry and there is no file.
QString settingsFile() {
  const QString file = qEnvironmentVariable("TRIMDECK_SETTINGS");
  if (!file.isEmpty()) return file;
#ifdef Q_OS_WIN
  return {};
#else
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Vornel/Trimdeck.conf");
#endif
}

// Reading a FIFO would wait for a writer, and a huge file would be read
// whole: only a regular file of sane size, or none yet, holds the key.
bool fileUsable(const QString& file) {
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
}

// How long a write waits for another writer's lock on the file.
constexpr int kLockWaitMs = 300;

// QSettings waits for its lock file without end, and cannot tell a folder or
// a lock it does not judge stale (a reused PID, a lock file of garbage under
// 30 s old) from a writer at work: the window froze. A writer that holds the
// lock longer than this is not one that is about to let go. Probed and let go
// again, because QSettings takes the same lock itself and would wait for ours.
bool lockFree(const QString& file) {
  QLockFile lock(file + QStringLiteral(".lock"));
  if (!lock.tryLock(kLockWaitMs)) return false;
  lock.unlock();
  return true;
}

std::unique_ptr<QSettings> makeSettings(const QString& file) {
  if (!file.isEmpty()) return std::make_unique<QSettings>(file, QSettings::IniFormat);
  // HKEY_LOCAL_MACHINE\SOFTWARE\Vornel\Trimdeck
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vornel"),
                                     QStringLiteral("Trimdeck"));
}
}  // namespace

SettingsKey::~SettingsKey() = default;
SettingsKey::SettingsKey(SettingsKey&&) noexcept = default;
SettingsKey& SettingsKey::operator=(SettingsKey&&) noexcept = default;

QString SettingsKey::Location() {
  const QString file = settingsFile();
  return file.isEmpty() ? QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vornel\\Trimdeck") : file;
}

SettingsKey SettingsKey::Open(bool create) {
  SettingsKey key;
  const QString file = settingsFile();
  // A file that is no settings file leaves the key closed: nothing is read,
  // and a write fails rather than replace it.
  if (!file.isEmpty() && !fileUsable(file)) return key;
  auto settings = makeSettings(file);
  if (!create && !file.isEmpty()) {
    const QFileInfo info(settings->fileName());
    if (!info.exists() || !info.isReadable()) return key;
    if (settings->status() == QSettings::AccessError) return key;
  }
  key.m_settings = std::move(settings);
  return key;
}

bool SettingsKey::Exists(const QString& name) const {
  return m_settings && m_settings->contains(name);
}

int SettingsKey::ReadInteger(const QString& name) const {
  const QVariant v = m_settings ? m_settings->value(name) : QVariant();
  if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList ||
      v.typeId() == QMetaType::QByteArray)
    throw TrimdeckError(QStringLiteral("Invalid data type for '%1'").arg(name));
  const QString text = v.toString().trimmed();
  bool ok = false;
  const qlonglong wide = text.toLongLong(&ok, 10);
  if (!ok) {
    // Digits only, but too many for any integer: more data than a 32-bit value holds.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (digits.match(text).hasMatch())
      throw TrimdeckError(QStringLiteral("Failed to get data for '%1'").arg(name));
    throw TrimdeckError(QStringLiteral("Invalid data type for '%1'").arg(name));
  }
  if (wide < INT32_MIN || wide > UINT32_MAX)
    throw TrimdeckError(QStringLiteral("Failed to get data for '%1'").arg(name));
  // A 32-bit value as stored: 4294967295 reads back as -1, as a DWORD would.
  return static_cast<int>(static_cast<std::uint32_t>(wide));
}

void SettingsKey::WriteInteger(const QString& name, int value) {
  if (!m_settings || !m_settings->isWritable() ||
      (m_settings->format() == QSettings::IniFormat && !lockFree(m_settings->fileName())))
    throw TrimdeckError(QStringLiteral("Failed to set data for '%1'").arg(name));
  m_settings->setValue(name, value);
  m_settings->sync();
  if (m_settings->status() != QSettings::NoError)
    throw TrimdeckError(QStringLiteral("Failed to set data for '%1'").arg(name));
}
