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
  // The same, also after a stop was asked for: the way back to the profile
  // that was active.
  void Return(int profile);
  // Both images of the profile the controller is on.
  ProfileImages Read();
  // The same after a push, also after a stop was asked for: a push is
  // always followed by its check.
  ProfileImages ReadBack();
  void Push(const ProfileImages& images);
  void WriteEeprom();

  Transport& Line() { return m_line; }
  // The profile the controller was last seen on, -1 before the first status
  // or when a switch was not confirmed.
  int Current() const { return m_current; }
  // The profile the first ActiveProfile() found, -1 before.
  int Active() const { return m_active; }

 private:
  // The request's reply of `size` bytes, asked until two consecutive
  // replies are byte for byte equal (a plain XOR checksum lets two flips of
  // one bit through; two equal corruptions in a row are far rarer).
  Reply Agreed(std::uint8_t command, const QString& what, std::size_t size);
  // Throws the observer's stop, if one was asked for.
  void CheckStop() const;
  void Switch(int profile);

  Transport& m_line;
  Observer& m_observer;
  int m_reads;
  int m_current = -1;
  int m_active = -1;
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

// Every profile of the controller, 0..kProfileCount-1.
std::vector<int> AllProfiles();

// How far a restore got with each profile, for the summary that follows it
// also after a failure or a stop.
struct ProfileOutcome {
  enum class State {
    Untouched,   // nothing was pushed
    Pushing,     // a push was begun and not acknowledged whole
    Pushed,      // pushed, not read back
    Equal,       // pushed, read back equal
    Differs,     // pushed, read back different
  };
  int profile = 0;
  State state = State::Untouched;
  QStringList differences;   // Differs: one line per field
};

struct RestoreReport {
  int active = -1;             // the profile that was active; -1 before the status
  int standing = -1;           // where the controller was last seen; -1 unknown
  bool eepromWanted = false;
  bool eepromWritten = false;
  std::vector<ProfileOutcome> profiles;   // in the order of the targets

  bool AllEqual() const;
  // "Profile 1 restored, read back equal", "Profile 2 pushed, not verified",
  // "Profile 3 not restored (unchanged)".
  QStringList ProfileLines() const;
};

// Where the controller stands after the steps: "the controller is on
// profile 1, as before", "... is left on profile 2 (it was on profile 1)",
// or that it is not known.
QString Standing(int active, int standing);

// Pushes each target (its counters taken from the controller's "before"
// read), reads it back and compares, starting on the active profile and
// returning to it; then, if asked and every profile read back equal, the
// EEPROM write. `report` says how far it got, also when this throws.
void RestoreProfiles(Controller& c, Observer& observer, const std::vector<ProfileBackup>& targets, bool eeprom,
                     RestoreReport& report);

}  // namespace backup
