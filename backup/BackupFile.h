#pragma once
// The backup file: a JSON document with the format's name and version, when
// and by what it was written, the active profile, and per profile every
// servo and misc field by name in the units the window shows.
//
//   {
//     "format": "trimdeck-backup",
//     "version": 1,
//     "written": "2025-01-31T12:00:00Z",
//     "program": "trimdeck-cli 0.7.0",
//     "board": "usb-Korvex_KVX_0042-if00",      (only where the system names the board)
//     "activeProfile": 1,
//     "profiles": [
//       {
//         "profile": 1,
//         "servos": {
//           "S1": {"Min": 1020, "Max": 2000, "Midpoint": "AUX2", "Rate": -20},
//           ...
//         },
//         "misc": {"PowerTrigger": 0, ..., "BatteryWarning1": 10.5, ...}
//       }
//     ]
//   }
//
// Profiles are numbered 1..3 in the file, as the window shows them.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "backup/Fields.h"

namespace backup {

inline constexpr const char* kFormatName = "trimdeck-backup";
inline constexpr int kFormatVersion = 1;

struct ProfileBackup {
  int profile = 0;   // 0..2
  ProfileImages images;
  bool operator==(const ProfileBackup&) const = default;
};

struct Backup {
  QString written;        // ISO 8601, UTC
  QString program;        // "trimdeck-cli 0.7.0"
  int activeProfile = 0;  // 0..2
  std::vector<ProfileBackup> profiles;   // ascending, each profile once
  QString board = {};     // the board's identity where the system gives one (its by-id name); empty: none
  bool operator==(const Backup&) const = default;
  const ProfileBackup* Find(int profile) const;
};

QByteArray WriteBackup(const Backup& backup);

struct LoadedBackup {
  Backup backup;
  QString error;          // "<file>: <field>: <value> ..., allowed ..."; empty when it loaded
  QStringList warnings;   // values that fit but lie outside the window's range
};

// Checks everything before anything is used: the format and version, every
// field present and nothing unknown, every value a number (or a midpoint
// name) that fits its stored width. `fileName` heads the messages.
LoadedBackup ReadBackup(const QByteArray& text, const QString& fileName);

// Text from a file or a device made safe for a terminal: control characters
// (a key can carry terminal escapes) as \u00XX, cut after 80 characters
// ("..."); in double quotes with quote and backslash escaped when `quote`.
QString Printable(const QString& text, bool quote = true);

// Whether `backup` was saved from another board than `board`: only when both
// identities are known. The restore of such a file asks first (ports are
// numbered in plug order, so a restore can reach the wrong board unnoticed).
bool FromOtherBoard(const Backup& backup, const QString& board);

}  // namespace backup
