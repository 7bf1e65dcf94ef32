/*
 * Fills simulator options with the profiles and active profile of a backup file. On a read error
 * only `error` is written, so it must not be null, and the options keep their earlier values.
 */
#include "sim/SimBackup.h"

#include "backup/FileAccess.h"

bool LoadSimProfiles(const QString& path, SimOptions* options, QString* error) {
  const backup::LoadedBackup loaded = backup::LoadBackupFile(path);
  if (!loaded.error.isEmpty()) {
    *error = loaded.error;
    return false;
  }
  options->loaded.clear();
  for (const backup::ProfileBackup& p : loaded.backup.profiles) {
    SimOptions::Profile profile;
    profile.profile = p.profile;
    profile.servo = p.images.servo;
    std::copy(p.images.misc.begin(), p.images.misc.end(), profile.misc.begin());
    options->loaded.push_back(profile);
  }
  options->profile = loaded.backup.activeProfile;
  return true;
}
