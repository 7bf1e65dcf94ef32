// The profile steps over a scripted line: what counts as an image, when a
// controller's state is refused, and where a failure leaves the controller.

#include <QTest>
#include <deque>
#include <map>

#include "backup/Steps.h"
#include "proto/Protocol.h"
#include "proto/Replies.h"

using backup::Failure;
using backup::Reply;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// A controller on a line that answers from a script: a queue of replies per
// command (the last one repeats), a profile switch that takes, and a
// command that fails on a given profile.
class ScriptedLine : public backup::Transport {
 public:
  std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> replies;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> sent;
  int profile = 0;
  int statusProfileByte = -1;        // >= 0: the status reports this byte instead
  std::uint8_t failCommand = 0;      // this command fails ...
  int failOnProfile = -1;            // ... while on this profile

  Reply Request(std::uint8_t command, const std::vector<std::uint8_t>& payload, const QString& what,
                std::size_t) override {
    sent.emplace_back(command, payload);
    if (command == failCommand && profile == failOnProfile)
      throw Failure{backup::kExitNoReply, QStringLiteral("no reply to the ") + what};
    Reply r;
    if (command == cmdSelectProfile) {
      profile = payload.at(0);
      return r;
    }
    if (command == cmdStatus) {
      r.size = proto::kStatusProfileByte + 1;
      r.payload[proto::kStatusProfileByte] = std::uint8_t(statusProfileByte >= 0 ? statusProfileByte : profile);
      return r;
    }
    auto it = replies.find(command);
    if (it == replies.end() || it->second.empty()) return r;
    const std::vector<std::uint8_t> bytes = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    r.size = std::uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), r.payload.begin());
    return r;
  }
  void Pause(int) override {}
  QString Name() const override { return QStringLiteral("COM32"); }

  int Count(std::uint8_t command) const {
    return int(std::count_if(sent.begin(), sent.end(), [command](const auto& s) { return s.first == command; }));
  }
};

std::vector<std::uint8_t> Servo(std::uint8_t fill) { return std::vector<std::uint8_t>(proto::kServoConfSize, fill); }
std::vector<std::uint8_t> Misc(std::uint8_t fill) { return std::vector<std::uint8_t>(proto::kMiscConfSize, fill); }

}  // namespace

class TestBackupSteps : public QObject {
  Q_OBJECT

 private slots:
  // Two flips of one bit pass a plain XOR checksum: a reply counts only when
  // the next one carries the same bytes.
  void imageTakenOnlyWhenTwoRepliesAgree_data() {
    QTest::addColumn<std::vector<int>>("fills");   // the servo replies in turn
    QTest::addColumn<int>("taken");                // the fill taken, -1: refused
    QTest::addColumn<int>("asked");                // servo requests sent
    QTest::newRow("first two agree") << std::vector<int>{7, 7} << 7 << 2;
    QTest::newRow("a corrupted first reply") << std::vector<int>{9, 7, 7} << 7 << 3;
    QTest::newRow("a corrupted second reply") << std::vector<int>{7, 9, 7, 7} << 7 << 4;
    QTest::newRow("never twice the same") << std::vector<int>{7, 9, 7, 9, 7} << -1 << 4;
  }
  void imageTakenOnlyWhenTwoRepliesAgree() {
    QFETCH(std::vector<int>, fills);
    QFETCH(int, taken);
    QFETCH(int, asked);
    ScriptedLine line;
    for (int f : fills) line.replies[cmdServoConf].push_back(Servo(std::uint8_t(f)));
    line.replies[cmdMiscConf].push_back(Misc(3));
    backup::Observer quiet;
    backup::Controller c(line, quiet, 4);
    if (taken < 0) {
      try {
        c.Read();
        QFAIL("an image that never read the same twice was taken");
      } catch (const Failure& f) {
        QCOMPARE(f.exitCode, backup::kExitNoReply);
        QVERIFY2(f.message.contains(QStringLiteral("servo configuration request (120)")), qPrintable(f.message));
        QVERIFY(f.message.contains(QStringLiteral("COM32")));
      }
    } else {
      const backup::ProfileImages images = c.Read();
      QCOMPARE(int(images.servo[0]), taken);
      QCOMPARE(int(images.servo[proto::kServoConfSize - 1]), taken);
      QCOMPARE(int(images.misc[0]), 3);
    }
    QCOMPARE(line.Count(cmdServoConf), asked);
  }

  // A profile byte beyond the profiles: nothing could be trusted to land in
  // the profile meant, so the steps stop before any switch or push.
  void profileByteBeyondTheProfilesIsRefused_data() {
    QTest::addColumn<int>("byte");
    QTest::newRow("a fourth profile") << 3;
    QTest::newRow("corruption") << 0xFF;
  }
  void profileByteBeyondTheProfilesIsRefused() {
    QFETCH(int, byte);
    ScriptedLine line;
    line.statusProfileByte = byte;
    backup::Observer quiet;
    backup::Controller c(line, quiet);
    try {
      backup::ReadProfiles(c, quiet, {0, 1, 2}, QStringLiteral("test"));
      QFAIL("a controller on an unknown profile was read");
    } catch (const Failure& f) {
      QCOMPARE(f.exitCode, backup::kExitNoReply);
      QVERIFY2(f.message.contains(QStringLiteral("profile byte %1").arg(byte)), qPrintable(f.message));
    }
    for (const auto& s : line.sent) QCOMPARE(int(s.first), int(cmdStatus));
  }

  // All profiles are visited from the active one, and the controller goes
  // back to it; a failure on the way still takes it back first.
  void profilesVisitedAndTheActiveOneRestored_data() {
    QTest::addColumn<int>("failOn");   // profile whose servo read fails, -1 none
    QTest::newRow("all read") << -1;
    QTest::newRow("failure on the second profile") << 2;
    QTest::newRow("failure on the last profile") << 0;
  }
  void profilesVisitedAndTheActiveOneRestored() {
    QFETCH(int, failOn);
    ScriptedLine line;
    line.profile = 1;
    line.replies[cmdServoConf].push_back(Servo(1));
    line.replies[cmdMiscConf].push_back(Misc(1));
    line.failCommand = cmdServoConf;
    line.failOnProfile = failOn;
    backup::Observer quiet;
    backup::Controller c(line, quiet);
    bool failed = false;
    try {
      const backup::Backup b = backup::ReadProfiles(c, quiet, {0, 1, 2}, QStringLiteral("test"));
      QCOMPARE(b.activeProfile, 1);
      QCOMPARE(int(b.profiles.size()), 3);
      for (int p = 0; p < 3; ++p) QCOMPARE(b.profiles[p].profile, p);
    } catch (const Failure&) {
      failed = true;
    }
    QCOMPARE(failed, failOn >= 0);
    QCOMPARE(line.profile, 1);
    // The first switch goes away from the active profile only after it was read.
    std::vector<int> switches;
    for (const auto& s : line.sent)
      if (s.first == cmdSelectProfile) switches.push_back(s.second.at(0));
    QVERIFY(!switches.empty());
    QCOMPARE(switches.back(), 1);
    QVERIFY(line.sent.at(1).first == cmdStatus && line.sent.at(2).first == cmdServoConf);
  }

  // A restore keeps the controller's counters whatever the file holds.
  void countersComeFromTheController() {
    backup::ProfileImages file, controller;
    file.servo.fill(1);
    file.misc.fill(1);
    controller.servo.fill(2);
    controller.misc.fill(2);
    const backup::ProfileImages sent = backup::WithCounters(file, controller);
    for (const backup::Field& f : backup::Fields())
      QCOMPARE(f.Get(sent), f.Get(f.readOnly ? controller : file));
    QVERIFY(std::any_of(backup::Fields().begin(), backup::Fields().end(), [](const backup::Field& f) { return f.readOnly; }));
  }
};

QTEST_GUILESS_MAIN(TestBackupSteps)
#include "test_backup_steps.moc"
