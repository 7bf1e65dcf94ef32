#pragma once
// The settings store: two 32-bit integer values, "Port" and "Speed".
// TRIMDECK_SETTINGS names an INI file (values at top level); otherwise the
// user's INI file for organisation "Vornel", application "Trimdeck"
// (~/.config/Vornel/Trimdeck.conf; on Windows the registry key). Only a
// regular file of at most 1 MiB is read or written; anything else (a FIFO, a
// folder, a huge file) leaves the key closed.
//
// A write waits a short time for another writer's lock on the file; a lock
// that stays (a folder at its path, a stale lock) fails the write.
//
// A value whose stored text is not a whole number counts as the wrong type; a
// whole number that does not fit 32 bits counts as oversized data.

#include <QString>
#include <memory>
#include <optional>

class QSettings;

class SettingsKey {
 public:
  // The names of the two values.
  static constexpr QLatin1String kPort{"Port"};
  static constexpr QLatin1String kSpeed{"Speed"};

  // Opens the key. Without `create`, a store that does not exist or cannot be
  // read leaves the key closed: IsOpen() is false and every value is absent.
  static SettingsKey Open(bool create);
  ~SettingsKey();
  SettingsKey(SettingsKey&&) noexcept;
  SettingsKey& operator=(SettingsKey&&) noexcept;

  bool IsOpen() const { return m_settings != nullptr; }
  bool Exists(const QString& name) const;
  // Throws TrimdeckError "Invalid data type for '%s'" or "Failed to get data for '%s'".
  int ReadInteger(const QString& name) const;
  // Throws TrimdeckError "Failed to set data for '%s'" when the value cannot be stored.
  void WriteInteger(const QString& name, int value);

  static QString Location();   // where the settings live, for messages and the README

 private:
  SettingsKey() = default;
  std::unique_ptr<QSettings> m_settings;
};
