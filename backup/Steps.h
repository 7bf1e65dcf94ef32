#pragma once
// The steps that read and restore a controller's profiles, over any
// Transport: the status, a profile switch that is checked, both
// configuration images taken only when two replies agree, the pushes and the
// EEPROM write. trimdeck-cli and the window's backups run these same steps.

#include <QString>
#include <functional>
#include <vector>

#include "backup/BackupFile.h"
#include "backup/Fields.h"
#include "backup/Transport.h"

namespace backup {

// The pause after a profile switch before the next request, as the window
// makes it.
inline constexpr int kProfileSwitchPauseMs = 50;

class Controller {
 public:
  // `reads`: how many replies an image may take to read the same twice
  // (at least 2).
  Controller(Transport& line, Observer& observer, int reads = 4);

  // The status reply, taken when two agree.
  Reply Status();
  // The active profile 0..kProfileCount-1. A profile byte beyond them is
  // refused: nothing the steps do could be trusted to land where meant.
  int ActiveProfile();
  // Switches, pauses, and checks with a status request that it took.
  void Select(int profile);
  // Both images of the profile the controller is on.
  ProfileImages Read();
  void Push(const ProfileImages& images);
  void WriteEeprom();

  Transport& Line() { return m_line; }
  // The profile the controller was last seen on, -1 before the first status.
  int Current() const { return m_current; }

 private:
  // The request's reply of `size` bytes, asked until two consecutive
  // replies are byte for byte equal (a plain XOR checksum lets two flips of
  // one bit through; two equal corruptions in a row are far rarer).
  Reply Agreed(std::uint8_t command, const QString& what, std::size_t size);

  Transport& m_line;
  Observer& m_observer;
  int m_reads;
  int m_current = -1;
};

// Visits `profiles` starting with the active one (no switch needed), then
// returns to it. `visit(profile, step)` runs with the controller on
// `profile`; `step` reads "profile k of n" for the progress line. A failure
// on the way still tries to switch back before it is passed on.
void ForEachProfile(Controller& c, Observer& observer, int active, std::vector<int> profiles,
                    const std::function<void(int profile, const QString& step)>& visit);

// Reads `wanted` (empty: the active profile) into a backup stamped now and
// by `program`.
Backup ReadProfiles(Controller& c, Observer& observer, const std::vector<int>& wanted, const QString& program);

// The fields a restore writes and a diff compares: all but the counters.
// One line per differing field: "Profile 2 S3 Min: file 1020, controller 1000".
QStringList Differences(int profile, const ProfileImages& expected, const ProfileImages& actual,
                        const QString& expectedName, const QString& actualName);

// `images` with the counters (Max Throttle, Armed Count, LifeTime) taken
// from `controller`: a restore never rolls a counter back.
ProfileImages WithCounters(ProfileImages images, const ProfileImages& controller);

QString ProfileName(int profile);

}  // namespace backup
