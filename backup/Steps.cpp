/*
 * Reads and restores controller profiles as sequences of requests over one line. Controller wraps
 * the single requests, accepts data only when two successive replies agree, and tracks which
 * profile the controller stands on. ForEachProfile moves through the profiles and back to the
 * starting one; reading and restoring both run inside it. Errors and interruptions travel as
 * Failure exceptions, while RestoreReport is filled along the way so that it still tells how far a
 * restore came.
 */
#include "backup/Steps.h"

#include <QDateTime>
#include <algorithm>

#include "proto/Protocol.h"
#include "proto/Replies.h"

namespace backup {

// Profiles count from 0 in the code and from 1 in messages: index 0 is "Profile 1".
QString ProfileName(int profile) { return QStringLiteral("Profile %1").arg(profile + 1); }

std::vector<int> AllProfiles() {
  std::vector<int> all;
  for (int p = 0; p < proto::kProfileCount; ++p) all.push_back(p);
  return all;
}

// At least two reads, because Agreed() needs a pair of replies to compare.
Controller::Controller(Transport& line, Observer& observer, int reads)
    : m_line(line), m_observer(observer), m_reads(std::max(2, reads)) {}

// Called before a step starts, so a stop request ends the work between steps. A non-zero code
// becomes the code of the Failure.
void Controller::CheckStop() const {
  if (const int code = m_observer.StopCode()) throw Failure{code, QStringLiteral("interrupted")};
}

// Compares each reply with the one just before it, over the first `size` payload bytes. With three
// reads, replies A, B, B succeed on the third, while A, B, A fail because no two neighbours match.
Reply Controller::Agreed(std::uint8_t command, const QString& what, std::size_t size) {
  Reply last = m_line.Request(command, {}, what, size);
  for (int n = 2; n <= m_reads; ++n) {
    Reply next = m_line.Request(command, {}, what, size);
    if (next.size == last.size && std::equal(next.payload.begin(), next.payload.begin() + size, last.payload.begin()))
      return next;
    if (n < m_reads) m_observer.Step(QStringLiteral("%1: two replies differ, reading again").arg(what));
    last = next;
  }
  throw Failure{kExitNoReply, QStringLiteral("%1 did not answer the %2 the same twice in %3 replies (a faulty line?)")
                                  .arg(m_line.Name(), what)
                                  .arg(m_reads)};
}

Reply Controller::Status() {
  CheckStop();
  return Agreed(cmdStatus, QStringLiteral("status request (101)"), proto::kStatusProfileByte + 1);
}

int Controller::ActiveProfile() {
  const int p = proto::statusProfile(Status().payload.data());
  if (p >= proto::kProfileCount)
    throw Failure{kExitNoReply, QStringLiteral("%1 reports profile byte %2, not one of profiles 1 to %3; nothing was "
                                               "sent (a controller with more profiles is not supported)")
                                    .arg(m_line.Name())
                                    .arg(p)
                                    .arg(proto::kProfileCount)};
  // m_current follows the controller; m_active takes a value only while it is negative, so later
  // calls do not overwrite the first profile seen.
  m_current = p;
  if (m_active < 0) m_active = p;
  return p;
}

void Controller::Select(int profile) {
  CheckStop();
  Switch(profile);
}

// Unlike Select(), this makes no stop check, so an interrupted run can still bring the controller
// back to its profile.
void Controller::Return(int profile) { Switch(profile); }

void Controller::Switch(int profile) {
  m_current = -1;   // unknown until the status says: the request may arrive though its reply does not
  m_line.Request(cmdSelectProfile, {static_cast<std::uint8_t>(profile)},
                 QStringLiteral("switch to profile %1 (210)").arg(profile + 1));
  // The status is asked only after this pause; the switch counts as done when the status confirms
  // it, not when the request is answered.
  m_line.Pause(kProfileSwitchPauseMs);
  const int now = proto::statusProfile(
      Agreed(cmdStatus, QStringLiteral("status request (101)"), proto::kStatusProfileByte + 1).payload.data());
  // Recorded before the mismatch is thrown, so Current() tells where the controller really stands
  // even when it is on the wrong profile. A byte out of range leaves it unknown.
  if (now < proto::kProfileCount) m_current = now;
  if (now != profile)
    throw Failure{kExitNoReply, QStringLiteral("%1 did not switch to profile %2 (it reports profile byte %3)")
                                    .arg(m_line.Name())
                                    .arg(profile + 1)
                                    .arg(now)};
}

ProfileImages Controller::Read() {
  CheckStop();
  return ReadBack();
}

// Read() without the stop check, so that a stop request after a push does not keep this class from
// verifying what was pushed.
ProfileImages Controller::ReadBack() {
  ProfileImages images;
  const Reply servo = Agreed(cmdServoConf, QStringLiteral("servo configuration request (120)"), images.servo.size());
  std::copy_n(servo.payload.begin(), images.servo.size(), images.servo.begin());
  const Reply misc = Agreed(cmdMiscConf, QStringLiteral("misc configuration request (114)"), images.misc.size());
  std::copy_n(misc.payload.begin(), images.misc.size(), images.misc.begin());
  return images;
}

// The stop check comes once, before the first of the three requests, so that a stop noticed here
// leaves the profile untouched rather than half pushed. The misc image goes out twice, under two
// commands.
void Controller::Push(const ProfileImages& images) {
  CheckStop();
  const std::vector<std::uint8_t> servo(images.servo.begin(), images.servo.end());
  const std::vector<std::uint8_t> misc(images.misc.begin(), images.misc.end());
  m_line.Request(cmdSetServoConf, servo, QStringLiteral("servo configuration push (212)"));
  m_line.Request(cmdSetMiscConf, misc, QStringLiteral("misc configuration push (207)"));
  m_line.Request(cmdSetMiscConfB, misc, QStringLiteral("second misc configuration push (215)"));
}

void Controller::WriteEeprom() {
  CheckStop();
  m_line.Request(cmdEepromWrite, {}, QStringLiteral("EEPROM write (250)"));
}

void ForEachProfile(Controller& c, Observer& observer, int active, std::vector<int> profiles,
                    const std::function<void(int, const QString&)>& visit) {
  // The active profile goes first because it needs no switch. With profile 1 active, {0, 1, 2}
  // becomes {1, 0, 2}: two switches and one return.
  std::stable_partition(profiles.begin(), profiles.end(), [active](int p) { return p == active; });
  int current = active;
  const int n = int(profiles.size());
  try {
    for (int k = 0; k < n; ++k) {
      const int p = profiles[k];
      if (p != current) {
        observer.Step(QStringLiteral("profile %1 of %2: switching to profile %3").arg(k + 1).arg(n).arg(p + 1));
        // Marked unknown before the switch, so that a failed Select() also leads to the return
        // below.
        current = -1;
        c.Select(p);
        current = p;
      }
      visit(p, QStringLiteral("profile %1 of %2").arg(k + 1).arg(n));
    }
  } catch (const Failure&) {
    // Leave the controller where the user had it, if the line still answers;
    // the first failure is the one reported.
    if (current != active) {
      try {
        c.Return(active);
      } catch (const Failure&) {
      }
    }
    // Rethrows the failure that ended the visits; one from Return() was dropped when the inner
    // handler ended.
    throw;
  }
  // Outside the try block, so a failure of this return goes straight to the caller without a
  // second attempt.
  if (current != active) {
    observer.Step(QStringLiteral("switching back to profile %1").arg(active + 1));
    c.Return(active);
  }
}

Backup ReadProfiles(Controller& c, Observer& observer, const std::vector<int>& wanted, const QString& program) {
  observer.Step(QStringLiteral("reading the status"));
  Backup b;
  b.activeProfile = c.ActiveProfile();
  std::vector<int> profiles = wanted;
  // An empty request means the active profile only.
  if (profiles.empty()) profiles = {b.activeProfile};
  ForEachProfile(c, observer, b.activeProfile, profiles, [&](int p, const QString& step) {
    observer.Step(step + QStringLiteral(": reading the configuration"));
    b.profiles.push_back(ProfileBackup{p, c.Read()});
  });
  // Visits start with the active profile, so the results are put back into profile order.
  std::sort(b.profiles.begin(), b.profiles.end(),
            [](const ProfileBackup& x, const ProfileBackup& y) { return x.profile < y.profile; });
  b.written = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  b.program = program;
  return b;
}

// Gives one line per differing field, such as "Profile 1 S3 Min: sent 1020, read back 1000".
// Read-only counters are skipped, so an empty list does not prove that the images are equal byte
// for byte.
QStringList Differences(int profile, const ProfileImages& expected, const ProfileImages& actual,
                        const QString& expectedName, const QString& actualName) {
  QStringList lines;
  for (const Field& f : Fields()) {
    if (f.readOnly) continue;
    const long long e = f.Get(expected), a = f.Get(actual);
    if (e != a)
      lines << QStringLiteral("%1 %2: %3 %4, %5 %6")
                   .arg(ProfileName(profile), f.caption, expectedName, f.Text(e), actualName, f.Text(a));
  }
  return lines;
}

// Works on its own copy: the settings stay those of `images`, and only the read-only fields are
// taken from `controller`.
ProfileImages WithCounters(ProfileImages images, const ProfileImages& controller) {
  for (const Field& f : Fields())
    if (f.readOnly) f.Set(images, f.Get(controller));
  return images;
}

bool RestoreReport::AllEqual() const {
  // An empty list also counts as equal, as std::all_of defines it.
  return std::all_of(profiles.begin(), profiles.end(),
                     [](const ProfileOutcome& p) { return p.state == ProfileOutcome::State::Equal; });
}

QStringList RestoreReport::ProfileLines() const {
  QStringList lines;
  for (const ProfileOutcome& p : profiles) {
    QString state;
    switch (p.state) {
      case ProfileOutcome::State::Untouched: state = QStringLiteral("not restored (unchanged)"); break;
      case ProfileOutcome::State::Pushing:
        state = QStringLiteral("push incomplete (it may hold part of the file's values), not verified");
        break;
      case ProfileOutcome::State::Pushed: state = QStringLiteral("pushed, not verified"); break;
      case ProfileOutcome::State::Equal: state = QStringLiteral("restored, read back equal"); break;
      case ProfileOutcome::State::Differs: state = QStringLiteral("pushed, read back differs"); break;
    }
    lines << ProfileName(p.profile) + QLatin1Char(' ') + state;
  }
  return lines;
}

// Both arguments count from 0, and a negative `standing` means unknown. Active 0 with standing 2
// reads "left on profile 3 (it was on profile 1)".
QString Standing(int active, int standing) {
  if (standing < 0)
    return QStringLiteral("where the controller stands is not known (it did not answer; it was on profile %1)")
        .arg(active + 1);
  if (standing == active) return QStringLiteral("the controller is on profile %1, as before").arg(active + 1);
  return QStringLiteral("the controller is left on profile %1 (it was on profile %2)").arg(standing + 1).arg(active + 1);
}

void RestoreProfiles(Controller& c, Observer& observer, const std::vector<ProfileBackup>& targets, bool eeprom,
                     RestoreReport& report) {
  // The report is reset and lists its targets before the first request, so it names them all even
  // if the status request fails.
  report = RestoreReport{};
  report.eepromWanted = eeprom;
  for (const ProfileBackup& t : targets) {
    ProfileOutcome out;
    out.profile = t.profile;
    report.profiles.push_back(out);
  }
  observer.Step(QStringLiteral("reading the status"));
  report.active = c.ActiveProfile();
  report.standing = report.active;
  std::vector<int> order;
  for (const ProfileBackup& t : targets) order.push_back(t.profile);
  auto outcome = [&report](int p) -> ProfileOutcome& {
    // Dereferenced without a check because `p` comes from the same targets that filled the report.
    // Two targets for one profile would both resolve to the first.
    return *std::find_if(report.profiles.begin(), report.profiles.end(),
                         [p](const ProfileOutcome& o) { return o.profile == p; });
  };
  try {
    ForEachProfile(c, observer, report.active, order, [&](int p, const QString& step) {
      const ProfileBackup& target = *std::find_if(targets.begin(), targets.end(),
                                                  [p](const ProfileBackup& t) { return t.profile == p; });
      ProfileOutcome& out = outcome(p);
      observer.Step(step + QStringLiteral(": reading the counters"));
      // The controller's own counters stay as they are: a restore never
      // rolls back a lifetime or an armed count.
      const ProfileImages sent = WithCounters(target.images, c.Read());
      observer.Step(step + QStringLiteral(": pushing"));
      // Set before the push, so that a failure among its requests leaves the profile reported as
      // incomplete rather than untouched.
      out.state = ProfileOutcome::State::Pushing;
      c.Push(sent);
      out.state = ProfileOutcome::State::Pushed;
      observer.Step(step + QStringLiteral(": reading back"));
      const ProfileImages back = c.ReadBack();
      // Compares whole images, counters included, so a counter that moved since it was read also
      // counts as a difference.
      if (back == sent) {
        out.state = ProfileOutcome::State::Equal;
        return;
      }
      // A difference does not throw: the remaining profiles are still restored, but AllEqual()
      // then blocks the EEPROM write.
      out.state = ProfileOutcome::State::Differs;
      out.differences = Differences(p, sent, back, QStringLiteral("sent"), QStringLiteral("read back"));
      if (out.differences.isEmpty())
        out.differences << ProfileName(p) + QStringLiteral(": the controller's counters changed while restoring");
    });
    report.standing = c.Current();
    // On the profile that was active, so that whatever the controller stores
    // with the EEPROM it stores as it was.
    if (eeprom && report.AllEqual()) {
      observer.Step(QStringLiteral("writing the EEPROM"));
      c.WriteEeprom();
      // Reached only when the write request did not throw.
      report.eepromWritten = true;
    }
  } catch (const Failure&) {
    // ForEachProfile has already tried to return by now, so this holds the outcome of that
    // attempt, or a negative value if the position is unknown.
    report.standing = c.Current();
    throw;
  }
}

}  // namespace backup
