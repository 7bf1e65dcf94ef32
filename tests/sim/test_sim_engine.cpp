// The simulated controller's engine: request parsing, reply layouts, the
// profiles and their EEPROM file, the motor test and the line faults.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>

#include "proto/Protocol.h"
#include "sim/SimEeprom.h"
#include "sim/SimEngine.h"

using Bytes = std::vector<std::uint8_t>;
// Lets QTest store Bytes in a QVariant, which the data columns of this type need.
Q_DECLARE_METATYPE(Bytes)

namespace {

Bytes Req(std::uint8_t command, const Bytes& payload = {}) {
  return proto::buildFrame(proto::kRequest, command, payload);
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Flipping all eight bits ensures a checksum that differs from the right one. The frame must not
// be empty.
Bytes BadSum(Bytes frame) {
  frame.back() ^= 0xFF;
  return frame;
}

// The payload is the two guards, the motor counted from 1 (0 addresses all of them) and the value,
// low byte first: 1500 is 0x05DC and goes out as DC 05. The guards are parameters so that tests
// can send wrong ones.
Bytes MotorTest(int motor, int value, std::uint8_t g1 = proto::kMotorTestGuard1,
                std::uint8_t g2 = proto::kMotorTestGuard2) {
  return Req(cmdMotorTest, {g1, g2, std::uint8_t(motor), std::uint8_t(value & 0xFF), std::uint8_t(value >> 8)});
}

// -1 past the end: a short reply fails the comparison instead of throwing.
int U16(const Bytes& b, std::size_t at) { return at + 1 < b.size() ? b[at] | (b[at + 1] << 8) : -1; }
// 0xFFFF reads as -1 here, so the marker for a short reply is -99999, which no 16-bit value can
// equal.
int S16(const Bytes& b, std::size_t at) { return at + 1 < b.size() ? std::int16_t(U16(b, at)) : -99999; }

// Stores low byte first without a bounds check, so the caller must have two bytes at `at`. A
// negative v is stored in two's complement.
void Set16(Bytes& b, std::size_t at, int v) {
  b[at] = std::uint8_t(v & 0xFF);
  b[at + 1] = std::uint8_t((v >> 8) & 0xFF);
}

// The order of the tests matters: the length is checked before any byte is read, and the size
// field is matched with the real length before the checksum walks the payload.
bool WellFormed(const Bytes& f, std::uint8_t command) {
  return f.size() >= proto::kFrameOverhead && f[0] == proto::kPreamble0 && f[1] == proto::kPreamble1 &&
         f[2] == proto::kReply && f[4] == command && f.size() == proto::kFrameOverhead + f[3] &&
         proto::checksum(f[3], f[4], f.data() + 5) == f.back();
}

// The payload of a well-formed reply to `command`.
Bytes CheckedPayload(const SimReply& r, std::uint8_t command) {
  // Looks at the frame as built, not at the wire bytes, so line faults do not make this fail.
  const Bytes& f = r.frame;
  if (!WellFormed(f, command)) {
    qWarning("malformed reply to command %d", command);
    return Bytes{0xEE};  // a size no test expects
  }
  return Bytes(f.begin() + 5, f.end() - 1);
}

// Sends one request and returns the payload of its single reply.
Bytes Ask(SimEngine& e, std::uint8_t command, const Bytes& payload = {}, std::int64_t nowMs = 0) {
  // Replies still waiting from an earlier Feed would be counted too, so a test that feeds requests
  // directly has to take their replies before it calls Ask.
  e.Feed(Req(command, payload), nowMs);
  const auto replies = e.TakeReplies();
  if (replies.size() != 1) {
    qWarning("%zu replies to command %d", replies.size(), command);
    return Bytes{0xEE};
  }
  return CheckedPayload(replies[0], command);
}

Bytes Image(const std::array<std::uint8_t, proto::kServoConfSize>& a) { return Bytes(a.begin(), a.end()); }
Bytes Image(const std::array<std::uint8_t, proto::kMiscConfSize>& a) { return Bytes(a.begin(), a.end()); }

}  // namespace

// Time comes from the tests: they pass milliseconds to Feed, Tick and Ask, so gaps, the watchdog
// and the live data can be checked without waiting. Each test builds fresh engines, and a fixed
// seed makes the random faults repeat.
class TestSimEngine : public QObject {
  Q_OBJECT

 private slots:
  // ------------------------------------------------------------ parsing
  void parsing_data() {
    // The five counts are what the engine's counters must show after the input; answered lists the
    // commands of the replies in order.
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<bool>("byteByByte");
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("badSum");
    QTest::addColumn<int>("stray");
    QTest::addColumn<int>("echoes");
    QTest::addColumn<int>("truncated");
    QTest::addColumn<QList<int>>("answered");

    const Bytes status = Req(cmdStatus);
    // A frame with the reply direction, as if a reply came back on the request line. Intact, it
    // counts as one echo and is not answered.
    const Bytes echo = proto::buildFrame(proto::kReply, cmdAnalog, Bytes{126, 0, 0, 0x10, 0x02});
    QTest::newRow("clean") << status << false << 1 << 0 << 0 << 0 << 0 << QList<int>{cmdStatus};
    QTest::newRow("clean, a byte at a time") << status << true << 1 << 0 << 0 << 0 << 0 << QList<int>{cmdStatus};
    QTest::newRow("two frames") << status + Req(cmdAnalog) << false << 2 << 0 << 0 << 0 << 0
                                << QList<int>{cmdStatus, cmdAnalog};
    QTest::newRow("bad checksum") << BadSum(status) << false << 0 << 1 << 0 << 0 << 0 << QList<int>{};
    QTest::newRow("bad checksum, then good") << BadSum(status) + Req(cmdMotorOutputs) << false << 1 << 1 << 0 << 0
                                             << 0 << QList<int>{cmdMotorOutputs};
    QTest::newRow("noise before") << Text("xyz") + status << false << 1 << 0 << 3 << 0 << 0
                                  << QList<int>{cmdStatus};
    // Each false start breaks off at the next wrong byte: $, then $K, then $K!, which makes 1 + 2
    // + 3 = 6 stray bytes. The $ that ends one attempt must begin the next.
    QTest::newRow("false starts") << Text("$$K$K!") + status << true << 1 << 0 << 6 << 0 << 0
                                  << QList<int>{cmdStatus};
    // Its size claims the next frame as payload; the frame is found again inside it.
    QTest::newRow("frame inside a bad frame")
        << Text("$K<") + Bytes{6, cmdRcChannels} + status + Bytes{0x00} << false << 1 << 1 << 0 << 0 << 0
        << QList<int>{cmdStatus};
    // A size of 10 asks for a 16-byte frame, but only 4 + 6 bytes come. The status request sits
    // inside the partial frame and is found only when the gap has passed and the partial frame is
    // given up.
    QTest::newRow("truncated, then good") << Text("$K<") + Bytes{10} + status << false << 1 << 0 << 0 << 0 << 1
                                          << QList<int>{cmdStatus};
    // The header announces 5 payload bytes, so 11 in all, and 6 arrive. They count as one
    // truncated frame and not as stray bytes.
    QTest::newRow("truncated at the end") << status + Text("$K<") + Bytes{5, cmdStatus, 1} << true << 1 << 0 << 0
                                          << 0 << 1 << QList<int>{cmdStatus};
    QTest::newRow("echo of a reply") << echo + Req(cmdRawSensors) << false << 1 << 0 << 0 << 1 << 0
                                     << QList<int>{cmdRawSensors};
    // A reply frame with a wrong checksum is not a bad request: all 11 of its bytes count as
    // stray, and the bad checksum counter stays at 0.
    QTest::newRow("mangled echo") << BadSum(echo) + status << false << 1 << 0 << int(echo.size()) << 0 << 0
                                  << QList<int>{cmdStatus};
  }

  void parsing() {
    QFETCH(Bytes, input);
    QFETCH(bool, byteByByte);
    SimEngine e;
    if (byteByByte) {
      // Split input must give the same result as one block, so the parser has to keep its state
      // between calls.
      for (std::uint8_t b : input) e.Feed(&b, 1, 0);
    } else {
      e.Feed(input, 0);
    }
    e.Tick(SimEngine::kFrameGapMs);  // lets a partial frame go
    QList<int> answered;
    for (const SimReply& r : e.TakeReplies()) {
      answered << r.command;
      QVERIFY(WellFormed(r.frame, r.command));
    }
    const SimCounters& c = e.Counters();
    QTEST(answered, "answered");
    QTEST(int(c.framesOk), "ok");
    QTEST(int(c.badChecksum), "badSum");
    QTEST(int(c.strayBytes), "stray");
    QTEST(int(c.echoes), "echoes");
    QTEST(int(c.truncated), "truncated");
  }

  void partialFrameWaitsForTheGap() {
    SimEngine e;
    const Bytes status = Req(cmdStatus);
    // Three bytes arrive, then the rest one millisecond before the gap runs out. The frame must be
    // completed, not dropped as truncated.
    e.Feed(status.data(), 3, 0);
    e.Tick(SimEngine::kFrameGapMs - 1);
    e.Feed(status.data() + 3, status.size() - 3, SimEngine::kFrameGapMs - 1);
    QCOMPARE(e.TakeReplies().size(), std::size_t(1));
    QCOMPARE(int(e.Counters().truncated), 0);
  }

  // ------------------------------------------------------------ layouts
  void replyLayout_data() {
    // size is the payload length; atLeast marks the replies that may be longer than that, where
    // only the listed bytes are required.
    QTest::addColumn<int>("command");
    QTest::addColumn<Bytes>("payload");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("atLeast");
    QTest::newRow("status") << int(cmdStatus) << Bytes{} << 11 << true;
    QTest::newRow("raw sensors") << int(cmdRawSensors) << Bytes{} << 12 << true;
    QTest::newRow("servo outputs") << int(cmdServoOutputs) << Bytes{} << 16 << false;
    QTest::newRow("motor outputs") << int(cmdMotorOutputs) << Bytes{} << 16 << false;
    QTest::newRow("rc channels") << int(cmdRcChannels) << Bytes{} << 28 << false;
    QTest::newRow("analog") << int(cmdAnalog) << Bytes{} << 5 << true;
    QTest::newRow("misc conf") << int(cmdMiscConf) << Bytes{} << 22 << false;
    QTest::newRow("servo conf") << int(cmdServoConf) << Bytes{} << 56 << false;
    // The commands that store or act are acknowledged with an empty payload, so their expected
    // size is 0.
    QTest::newRow("set misc conf") << int(cmdSetMiscConf) << Image(SimEngine::DefaultMiscConf(0)) << 0 << false;
    QTest::newRow("set misc conf B") << int(cmdSetMiscConfB) << Image(SimEngine::DefaultMiscConf(0)) << 0 << false;
    QTest::newRow("set servo conf") << int(cmdSetServoConf) << Image(SimEngine::DefaultServoConf(0)) << 0 << false;
    QTest::newRow("select profile") << int(cmdSelectProfile) << Bytes{1} << 0 << false;
    QTest::newRow("motor test") << int(cmdMotorTest)
                                << Bytes{proto::kMotorTestGuard1, proto::kMotorTestGuard2, 0, 0, 0} << 0 << false;
    QTest::newRow("eeprom write") << int(cmdEepromWrite) << Bytes{} << 0 << false;
    QTest::newRow("unknown") << 77 << Bytes{1, 2, 3} << 0 << false;
  }

  void replyLayout() {
    QFETCH(int, command);
    QFETCH(Bytes, payload);
    QFETCH(int, size);
    QFETCH(bool, atLeast);
    SimEngine e;
    const Bytes reply = Ask(e, std::uint8_t(command), payload);
    if (atLeast)
      QVERIFY2(int(reply.size()) >= size, qPrintable(QString::number(reply.size())));
    else
      QCOMPARE(int(reply.size()), size);
    QCOMPARE(int(e.Counters().unknownCommands), command == 77 ? 1 : 0);
  }

  void statusCarriesProfile_data() {
    // A select of -1 sends no select request. The last row asks for profile 3 while 0 to 2 exist:
    // the request is acknowledged and counted in badValue, and profile 1 stays active.
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("select");
    QTest::addColumn<int>("expected");
    QTest::newRow("default") << 0 << -1 << 0;
    QTest::newRow("started on 2") << 2 << -1 << 2;
    QTest::newRow("selected 1") << 0 << 1 << 1;
    QTest::newRow("out of range ignored") << 1 << 3 << 1;
  }

  void statusCarriesProfile() {
    QFETCH(int, start);
    QFETCH(int, select);
    SimEngine e(1, start);
    if (select >= 0) QCOMPARE(Ask(e, cmdSelectProfile, {std::uint8_t(select)}).size(), std::size_t(0));
    const Bytes status = Ask(e, cmdStatus);
    QVERIFY(status.size() >= 11);
    QTEST(int(status[10]), "expected");
    QTEST(e.ActiveProfile(), "expected");
    QCOMPARE(int(e.Counters().badValue), select >= SimEngine::kProfiles ? 1 : 0);
  }

  void defaultImages() {
    SimEngine e;
    const Bytes misc = Ask(e, cmdMiscConf);
    QCOMPARE(misc.size(), std::size_t(22));
    QCOMPARE(U16(misc, 0), 0);       // power trigger
    QCOMPARE(U16(misc, 2), 1150);    // min throttle
    QCOMPARE(S16(misc, 4), 1850);    // max throttle
    QCOMPARE(U16(misc, 6), 30);      // return-home altitude
    QCOMPARE(U16(misc, 8), 1200);    // failsafe throttle
    QCOMPARE(U16(misc, 10), 17);     // armed count
    // A 32-bit value in two halves, low half first: 57920 | (1 << 16) = 123456.
    QCOMPARE(U16(misc, 12) | (U16(misc, 14) << 16), 123456);
    QCOMPARE(S16(misc, 16), 15);     // declination
    QCOMPARE(int(misc[18]), 131);
    QCOMPARE(int(misc[19]), 105);
    QCOMPARE(int(misc[20]), 100);
    QCOMPARE(int(misc[21]), 90);

    const Bytes servo = Ask(e, cmdServoConf);
    QCOMPARE(servo.size(), std::size_t(56));
    // Each servo takes 7 bytes: min, max and middle as 16-bit values, then one byte of rate. The
    // second servo thus starts at byte 7.
    for (int i = 0; i < 8; ++i) {
      QCOMPARE(S16(servo, 7 * i), 1020);
      QCOMPARE(S16(servo, 7 * i + 2), 2000);
      QCOMPARE(S16(servo, 7 * i + 4), 1500);
      QCOMPARE(int(servo[7 * i + 6]), 0);
    }
    // A profile switch must show.
    for (int p = 1; p < SimEngine::kProfiles; ++p) {
      QVERIFY(SimEngine::DefaultMiscConf(p) != SimEngine::DefaultMiscConf(0));
      QVERIFY(SimEngine::DefaultServoConf(p) != SimEngine::DefaultServoConf(0));
    }
  }

  void liveData() {
    SimEngine e;
    std::array<int, 14> lo, hi;
    lo.fill(65535);
    hi.fill(0);
    std::array<std::set<int>, 14> seen;
    for (std::int64_t t = 0; t <= 12000; t += 100) {
      const Bytes rc = Ask(e, cmdRcChannels, {}, t);
      QCOMPARE(rc.size(), std::size_t(28));
      // The channels depend on the time passed in, so asking the engine directly for the same t
      // must give the values in the reply.
      const auto expected = e.RcChannels(t);
      for (int i = 0; i < 14; ++i) {
        const int v = U16(rc, 2 * i);
        QCOMPARE(v, int(expected[i]));
        QVERIFY2(v >= 1000 && v <= 2000, qPrintable(QString("channel %1 = %2").arg(i).arg(v)));
        lo[i] = std::min(lo[i], v);
        hi[i] = std::max(hi[i], v);
        seen[i].insert(v);
      }
      const Bytes motors = Ask(e, cmdMotorOutputs, {}, t);
      for (int m = 0; m < 8; ++m) QCOMPARE(U16(motors, 2 * m), 1000);
      const Bytes analog = Ask(e, cmdAnalog, {}, t);
      QCOMPARE(int(analog[0]), 126);
      QCOMPARE(U16(analog, 1), 0);
      QVERIFY(U16(analog, 3) <= 1023);
      const Bytes raw = Ask(e, cmdRawSensors, {}, t);
      QVERIFY(std::abs(S16(raw, 0)) < 10 && std::abs(S16(raw, 2)) < 10 && std::abs(S16(raw, 4) - 512) < 10);
      for (int g = 6; g < 12; g += 2) QVERIFY(std::abs(S16(raw, g)) < 5);
    }
    // Channels 0 to 3 must swing by at least 600, while the others only have to change at all
    // during the run. The aux label is i - 3, so channel 4 is aux 1.
    for (int i = 0; i < 4; ++i) QVERIFY2(hi[i] - lo[i] >= 600, qPrintable(QString("stick %1").arg(i)));
    for (int i = 4; i < 14; ++i) QVERIFY2(seen[i].size() >= 2, qPrintable(QString("aux %1").arg(i - 3)));
  }

  void servoOutputsFollowImage_data() {
    // middle has two meanings: a pulse value such as 1500, or a small number naming the channel to
    // follow, 3 for the throttle and 4 for aux 1. rate is a percentage in the rate rows, but with
    // a followed channel a 1 reverses it.
    QTest::addColumn<int>("servo");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("middle");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("rule");
    QTest::newRow("fixed midpoint") << 4 << 1020 << 2000 << 1600 << 0 << "fixed";
    QTest::newRow("follows throttle") << 4 << 1020 << 2000 << 3 << 0 << "channel";
    QTest::newRow("follows throttle, clamped") << 6 << 1400 << 1600 << 3 << 0 << "channel";
    QTest::newRow("reversed aux1") << 8 << 1020 << 2000 << 4 << 1 << "reversed";
    QTest::newRow("roll servo, rate 100") << 1 << 1020 << 2000 << 1500 << 100 << "rate";
    QTest::newRow("pitch servo, rate -50") << 2 << 1020 << 2000 << 1450 << -50 << "rate";
    QTest::newRow("trigger off rests at min") << 3 << 1100 << 1900 << 1500 << 0 << "min";
  }

  void servoOutputsFollowImage() {
    QFETCH(int, servo);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, middle);
    QFETCH(int, rate);
    QFETCH(QString, rule);
    SimEngine e;
    Bytes image = Image(SimEngine::DefaultServoConf(0));
    // Servos count from 1, so servo 4 owns bytes 21 to 27 of the image.
    const std::size_t at = 7 * std::size_t(servo - 1);
    Set16(image, at, min);
    Set16(image, at + 2, max);
    Set16(image, at + 4, middle);
    // The detour through int8_t keeps the sign as two's complement: -50 is stored as 0xCE.
    image[at + 6] = std::uint8_t(std::int8_t(rate));
    Ask(e, cmdSetServoConf, image);
    std::set<int> values;
    for (std::int64_t t : {0, 650, 1333, 2100, 4700}) {
      const auto rc = e.RcChannels(t);
      int expected = 0;
      if (rule == "fixed") expected = middle;
      if (rule == "channel") expected = rc[middle];
      if (rule == "reversed") expected = 3000 - rc[middle];
      // The stick's distance from 1500 is scaled by the rate: with a middle of 1450, a rate of -50
      // and a channel at 1700, this gives 1450 - 100 = 1350. Servo 1 uses channel 0 and servo 2
      // channel 1.
      if (rule == "rate") expected = middle + (rc[servo - 1] - 1500) * rate / 100;
      if (rule == "min") expected = min;
      expected = std::clamp(expected, min, max);
      const Bytes out = Ask(e, cmdServoOutputs, {}, t);
      QCOMPARE(U16(out, 2 * std::size_t(servo - 1)), expected);
      values.insert(expected);
      // The servos left at their defaults stay at 1500. Index 2 is left out, since servo 3 rests
      // at its min and not at its middle.
      for (int other = 0; other < 8; ++other)
        if (other != servo - 1 && other != 2) QCOMPARE(U16(out, 2 * std::size_t(other)), 1500);
    }
    // A rule that follows a channel proves nothing if the expected value never moved.
    QVERIFY(rule == "fixed" || rule == "min" || values.size() > 1);
  }

  // ------------------------------------------------------------ profiles
  void setAndSelect() {
    // Writes go to the active profile only. The test changes profile 0, then profile 1, goes back,
    // and checks that each kept its own images and that profile 2 was not touched.
    SimEngine e;
    Bytes misc = Image(SimEngine::DefaultMiscConf(0));
    Set16(misc, 2, 1111);
    QCOMPARE(Ask(e, cmdSetMiscConf, misc).size(), std::size_t(0));
    QCOMPARE(Ask(e, cmdMiscConf), misc);

    Ask(e, cmdSelectProfile, {1});
    QCOMPARE(Ask(e, cmdMiscConf), Image(SimEngine::DefaultMiscConf(1)));
    Bytes servo = Image(SimEngine::DefaultServoConf(1));
    Set16(servo, 7 * 5, 1234);
    Ask(e, cmdSetServoConf, servo);
    // Both set commands for the misc image write the same one, so this is read back with
    // cmdMiscConf as well.
    Bytes miscB = Image(SimEngine::DefaultMiscConf(1));
    miscB[21] = 77;
    Ask(e, cmdSetMiscConfB, miscB);
    QCOMPARE(Ask(e, cmdServoConf), servo);
    QCOMPARE(Ask(e, cmdMiscConf), miscB);

    Ask(e, cmdSelectProfile, {0});
    QCOMPARE(Ask(e, cmdMiscConf), misc);
    QCOMPARE(Ask(e, cmdServoConf), Image(SimEngine::DefaultServoConf(0)));
    QCOMPARE(Image(e.ServoConf(1)), servo);
    QCOMPARE(Image(e.MiscConf(2)), Image(SimEngine::DefaultMiscConf(2)));
  }

  void ignoredPushesAreAcknowledged() {
    SimFaults faults;
    // With this fault the engine answers a push like a stored one, so only reading the image back
    // shows that nothing changed.
    faults.ignorePushes = true;
    SimEngine e(1, 0, faults);
    Bytes misc = Image(SimEngine::DefaultMiscConf(0));
    Set16(misc, 2, 1111);
    Bytes servo = Image(SimEngine::DefaultServoConf(0));
    Set16(servo, 0, 1234);
    for (std::uint8_t command : {cmdSetMiscConf, cmdSetMiscConfB})
      QCOMPARE(Ask(e, command, misc).size(), std::size_t(0));
    QCOMPARE(Ask(e, cmdSetServoConf, servo).size(), std::size_t(0));
    QCOMPARE(Ask(e, cmdMiscConf), Image(SimEngine::DefaultMiscConf(0)));
    QCOMPARE(Ask(e, cmdServoConf), Image(SimEngine::DefaultServoConf(0)));
    Ask(e, cmdSelectProfile, {2});  // a profile switch still happens
    QCOMPARE(e.ActiveProfile(), 2);
  }

  void drawnProfilesDifferAndRepeat() {
    // Joins the servo and misc images of all three profiles, 3 * (56 + 22) = 234 bytes, so one
    // comparison covers everything drawn.
    auto images = [](std::uint64_t values) {
      SimEngine e;
      e.DrawProfiles(values);
      Bytes all;
      for (int p = 0; p < SimEngine::kProfiles; ++p) all = all + Image(e.ServoConf(p)) + Image(e.MiscConf(p));
      return all;
    };
    QCOMPARE(images(0), images(0));
    QCOMPARE(images(5), images(5));
    QVERIFY(images(5) != images(0));
    QVERIFY(images(5) != images(6));
    SimEngine e;
    e.DrawProfiles(5);
    QVERIFY(Image(e.MiscConf(0)) != Image(e.MiscConf(1)));
    QVERIFY(Image(e.ServoConf(1)) != Image(e.ServoConf(2)));
  }

  void wrongSizesAreAcknowledgedNotStored_data() {
    // The sizes miss by as little as one byte: the right ones are 22 for misc, 56 for servo, 1 for
    // select and 5 for the motor test.
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("size");
    QTest::newRow("misc short") << int(cmdSetMiscConf) << 21;
    QTest::newRow("misc B long") << int(cmdSetMiscConfB) << 23;
    QTest::newRow("servo short") << int(cmdSetServoConf) << 55;
    QTest::newRow("servo empty") << int(cmdSetServoConf) << 0;
    QTest::newRow("select empty") << int(cmdSelectProfile) << 0;
    QTest::newRow("select long") << int(cmdSelectProfile) << 2;
    QTest::newRow("motor test short") << int(cmdMotorTest) << 4;
  }

  void wrongSizesAreAcknowledgedNotStored() {
    QFETCH(int, command);
    QFETCH(int, size);
    SimEngine e;
    Bytes payload(std::size_t(size), 0x01);
    if (size >= 2) {  // right guards: only the size is wrong
      payload[0] = proto::kMotorTestGuard1;
      payload[1] = proto::kMotorTestGuard2;
    }
    QCOMPARE(Ask(e, std::uint8_t(command), payload).size(), std::size_t(0));
    QCOMPARE(int(e.Counters().badSize), 1);
    QCOMPARE(Image(e.MiscConf(0)), Image(SimEngine::DefaultMiscConf(0)));
    QCOMPARE(Image(e.ServoConf(0)), Image(SimEngine::DefaultServoConf(0)));
    QCOMPARE(e.ActiveProfile(), 0);
    QVERIFY(!e.MotorsRunning());
  }

  void eepromRoundTrip() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("eeprom.bin").toStdString();

    // Engine a stores through the attached file, b loads what was written, and c loads again after
    // a has changed its image without an EEPROM write.
    SimEngine a;
    AttachEepromFile(a, path);  // no file yet: defaults
    Ask(a, cmdSelectProfile, {2});
    Bytes misc = Image(SimEngine::DefaultMiscConf(2));
    Set16(misc, 6, 120);
    Ask(a, cmdSetMiscConf, misc);
    Bytes servo = Image(SimEngine::DefaultServoConf(2));
    // The rate of servo 1; as a signed byte 0x9C is -100.
    servo[6] = 0x9C;
    Ask(a, cmdSetServoConf, servo);
    QCOMPARE(Ask(a, cmdEepromWrite).size(), std::size_t(0));
    QCOMPARE(int(a.Counters().eepromWrites), 1);

    SimEngine b;
    std::string warning;
    QVERIFY(LoadEepromFile(path, b, &warning));
    QVERIFY(warning.empty());
    QCOMPARE(Image(b.MiscConf(2)), misc);
    QCOMPARE(Image(b.ServoConf(2)), servo);
    QCOMPARE(Image(b.MiscConf(0)), Image(SimEngine::DefaultMiscConf(0)));
    // a had profile 2 active when it wrote, yet a loaded engine stays on profile 0.
    QCOMPARE(b.ActiveProfile(), 0);

    // Changes not written are not in the file.
    Ask(a, cmdSetMiscConf, Image(SimEngine::DefaultMiscConf(2)));
    SimEngine c;
    QVERIFY(LoadEepromFile(path, c, nullptr));
    QCOMPARE(Image(c.MiscConf(2)), misc);
  }

  // Links planted where the image and its temporary file go are never
  // written through: the image arrives, their targets stay as they were.
  void eepromSaveIgnoresPlantedLinks() {
    QTemporaryDir dir;
    const QString path = dir.filePath("eeprom.bin");
    const QString victim = dir.filePath("victim"), victim2 = dir.filePath("victim2");
    for (const QString& v : {victim, victim2}) {
      QFile f(v);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("precious");
    }
    // The name for the temporary file is taken too, so the save has to get its data written
    // without following this link.
    QVERIFY(QFile::link(victim, path + ".tmp"));
    QVERIFY(QFile::link(victim2, path));
    SimEngine e;
    Ask(e, cmdSetMiscConf, Bytes(22, 0x42));
    std::string error;
    QVERIFY2(SaveEepromFile(path.toStdString(), e.EepromImage(), &error), error.c_str());
    for (const QString& v : {victim, victim2}) {
      QFile f(v);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), QByteArray("precious"));
    }
    QVERIFY(!QFileInfo(path).isSymLink());
    SimEngine loaded;
    QVERIFY(LoadEepromFile(path.toStdString(), loaded, nullptr));
    QCOMPARE(Image(loaded.MiscConf(0)), Bytes(22, 0x42));
    QCOMPARE(QFile::symLinkTarget(path + ".tmp"), victim);
    // Two targets, the image and the .tmp link make four; a fifth entry would be a temporary file
    // left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size(), 4);
  }

  // A save that fails is not acknowledged; the controller goes on answering.
  void eepromWriteNotSavedIsNotAcknowledged() {
    QTemporaryDir dir;
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    SimEngine e;
    AttachEepromFile(e, (file.fileName() + "/eeprom.bin").toStdString());   // below a plain file
    // Fed directly, because Ask takes a missing reply for an error.
    e.Feed(Req(cmdEepromWrite, {}), 0);
    QVERIFY(e.TakeReplies().empty());
    QCOMPARE(int(e.Counters().eepromFailures), 1);
    QVERIFY(Ask(e, cmdStatus).size() >= 11);
  }

  void eepromBadFileFallsBack_data() {
    // damage selects the case in the switch of the test. With 0 no file is written, which counts
    // as a plain first start and gives no warning.
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("warns");
    QTest::newRow("missing") << 0 << false;
    QTest::newRow("empty") << 1 << true;
    QTest::newRow("short") << 2 << true;
    QTest::newRow("long") << 3 << true;
    QTest::newRow("bad magic") << 4 << true;
    QTest::newRow("flipped byte") << 5 << true;
  }

  void eepromBadFileFallsBack() {
    QFETCH(int, damage);
    QTemporaryDir dir;
    const std::string path = dir.filePath("eeprom.bin").toStdString();
    SimEngine source;
    Ask(source, cmdSetMiscConf, Bytes(22, 0x42));
    Bytes image = source.EepromImage();
    switch (damage) {
      case 1: image.clear(); break;
      case 2: image.resize(image.size() / 2); break;
      case 3: image.push_back(0); break;
      case 4: image[0] ^= 0x20; break;
      // The length and the start of the file stay right, so this one bit has to be noticed by a
      // check over the contents.
      case 5: image[40] ^= 0x01; break;
    }
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    if (damage) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    SimEngine e;
    std::string warning;
    QVERIFY(!LoadEepromFile(path, e, &warning));
    QTEST(!warning.empty(), "warns");
    QCOMPARE(Image(e.MiscConf(0)), Image(SimEngine::DefaultMiscConf(0)));
  }

  // ------------------------------------------------------------ motor test
  void motorTest_data() {
    QTest::addColumn<Bytes>("request");
    QTest::addColumn<int>("motor");  // index that should run, -1 none
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("wrongGuard");
    QTest::addColumn<int>("badValue");
    QTest::newRow("motor 3") << MotorTest(3, 1500) << 2 << 1500 << 0 << 0;
    QTest::newRow("motor 8") << MotorTest(8, 1234) << 7 << 1234 << 0 << 0;
    QTest::newRow("clamped high") << MotorTest(1, 2600) << 0 << 2000 << 0 << 0;
    QTest::newRow("clamped low") << MotorTest(1, 300) << -1 << 1000 << 0 << 0;
    QTest::newRow("first guard wrong") << MotorTest(3, 1500, 0x00) << -1 << 1000 << 1 << 0;
    QTest::newRow("second guard wrong") << MotorTest(3, 1500, proto::kMotorTestGuard1, 0x00) << -1 << 1000 << 1
                                        << 0;
    QTest::newRow("guards swapped") << MotorTest(3, 1500, proto::kMotorTestGuard2, proto::kMotorTestGuard1) << -1
                                    << 1000 << 1 << 0;
    QTest::newRow("motor 9") << MotorTest(9, 1500) << -1 << 1000 << 0 << 1;
    // Motor 0 is accepted only as a stop, with the value 0; with 1500 it is refused as a bad
    // value.
    QTest::newRow("motor 0, not zero") << MotorTest(0, 1500) << -1 << 1000 << 0 << 1;
  }

  void motorTest() {
    QFETCH(Bytes, request);
    QFETCH(int, motor);
    QFETCH(int, value);
    SimEngine e;
    e.Feed(request, 0);
    const auto replies = e.TakeReplies();
    // Refused requests are acknowledged as well, so the reply alone does not tell whether a motor
    // runs.
    QCOMPARE(replies.size(), std::size_t(1));
    QCOMPARE(CheckedPayload(replies[0], cmdMotorTest).size(), std::size_t(0));
    const Bytes motors = Ask(e, cmdMotorOutputs, {}, 1);
    for (int m = 0; m < 8; ++m) {
      QCOMPARE(int(e.Motors()[m]), m == motor ? value : 1000);
      QCOMPARE(U16(motors, 2 * std::size_t(m)), m == motor ? value : 1000);
    }
    QTEST(int(e.Counters().wrongGuard), "wrongGuard");
    QTEST(int(e.Counters().badValue), "badValue");
  }

  void motorZeroStopsAll() {
    SimEngine e;
    for (int m = 1; m <= 8; ++m) e.Feed(MotorTest(m, 1100 + 100 * m), 0);
    QCOMPARE(int(e.Motors()[7]), 1900);
    e.Feed(MotorTest(0, 0, 0x11, 0x22), 1);  // a wrong guard stops nothing
    QVERIFY(e.MotorsRunning());
    e.Feed(MotorTest(0, 0), 2);
    QVERIFY(!e.MotorsRunning());
  }

  void watchdog_data() {
    QTest::addColumn<int>("pollUntil");  // status polls every 20 ms until then
    QTest::newRow("no polling") << 0;
    QTest::newRow("polled for 3 s") << 3000;
  }

  void watchdog() {
    QFETCH(int, pollUntil);
    SimEngine e;
    e.Feed(MotorTest(2, 1600), 0);
    // A status poll is enough to restart the watchdog's time. With pollUntil 0 the loop does not
    // run and the time counts from the motor test itself.
    for (int t = 20; t <= pollUntil; t += 20) {
      e.Feed(Req(cmdStatus), t);
      QVERIFY2(e.MotorsRunning(), qPrintable(QString::number(t)));
    }
    const std::int64_t last = pollUntil;
    // One millisecond before the limit the motors still run, at the limit they are stopped.
    e.Tick(last + SimEngine::kWatchdogMs - 1);
    QVERIFY(e.MotorsRunning());
    e.Tick(last + SimEngine::kWatchdogMs);
    QVERIFY(!e.MotorsRunning());
    QCOMPARE(int(e.Counters().watchdogStops), 1);
  }

  void watchdogFiresBeforeALateRequest() {
    // A request after a long silence must not find the motors still running.
    SimEngine e;
    e.Feed(MotorTest(2, 1600), 0);
    e.TakeReplies();
    // No Tick comes in between, so Feed itself has to apply the watchdog at 5000 ms before it
    // handles the request.
    const Bytes motors = Ask(e, cmdMotorOutputs, {}, 5000);
    QCOMPARE(U16(motors, 2), 1000);
  }

  void loadShowsInSensorsAndPower() {
    SimEngine e;
    // The range of the value at byte 6 over 200 samples, 10 ms apart. lo and hi may start at 0, as
    // the signal swings around it. The steady requests also keep the watchdog from stopping the
    // motors in the loaded run.
    auto gyroSpread = [&](std::int64_t from) {
      int lo = 0, hi = 0;
      for (int i = 0; i < 200; ++i) {
        const Bytes raw = Ask(e, cmdRawSensors, {}, from + 10 * i);
        lo = std::min(lo, S16(raw, 6));
        hi = std::max(hi, S16(raw, 6));
      }
      return hi - lo;
    };
    const int rest = gyroSpread(0);
    QCOMPARE(U16(Ask(e, cmdAnalog, {}, 2000), 1), 0);

    for (int m = 1; m <= 8; ++m) e.Feed(MotorTest(m, 2000), 2000);
    e.TakeReplies();
    const int loaded = gyroSpread(2000);
    QVERIFY2(loaded > 5 * rest, qPrintable(QString("%1 vs %2").arg(loaded).arg(rest)));
    // Two samples half a second apart show that the value at byte 1 adds up over time under load,
    // while byte 0 sinks below its rest value of 126.
    const Bytes a1 = Ask(e, cmdAnalog, {}, 4000);
    const Bytes a2 = Ask(e, cmdAnalog, {}, 4500);
    QVERIFY(a1[0] < 126);
    QVERIFY(U16(a1, 1) > 0);
    QVERIFY(U16(a2, 1) > U16(a1, 1));
  }

  // ------------------------------------------------------------ faults
  void faultRates_data() {
    // The rates have different bases: drop is per reply, noise per reply sent, and corrupt per
    // byte. At 0.01 the 5000 replies of 17 bytes, 85,000 bytes, give about 850 changed bytes.
    QTest::addColumn<double>("drop");
    QTest::addColumn<double>("corrupt");
    QTest::addColumn<double>("noise");
    QTest::newRow("none") << 0.0 << 0.0 << 0.0;
    QTest::newRow("drop 0.2") << 0.2 << 0.0 << 0.0;
    QTest::newRow("corrupt 0.01") << 0.0 << 0.01 << 0.0;
    QTest::newRow("noise 0.3") << 0.0 << 0.0 << 0.3;
    QTest::newRow("all at once") << 0.1 << 0.005 << 0.5;
  }

  void faultRates() {
    QFETCH(double, drop);
    QFETCH(double, corrupt);
    QFETCH(double, noise);
    constexpr int kReplies = 5000;
    SimFaults faults;
    faults.drop = drop;
    faults.corrupt = corrupt;
    faults.noise = noise;
    SimEngine e(42, 0, faults);
    int dropped = 0, noisy = 0, corrupted = 0;
    std::size_t bytes = 0, flipped = 0;
    Bytes stream, expectedStream;
    for (int i = 0; i < kReplies; ++i) {
      e.Feed(Req(cmdStatus), i);
      const auto replies = e.TakeReplies();
      QCOMPARE(replies.size(), std::size_t(1));
      const SimReply& r = replies[0];
      QCOMPARE(CheckedPayload(r, cmdStatus).size(), std::size_t(11));  // the ground truth is whole
      expectedStream.insert(expectedStream.end(), r.wire.begin(), r.wire.end());
      if (r.dropped) {
        ++dropped;
        QVERIFY(r.wire.empty());
        continue;
      }
      QCOMPARE(r.wire.size(), r.noiseBytes + r.frame.size());
      if (r.noiseBytes) {
        ++noisy;
        QVERIFY(r.noiseBytes <= 8);
        // Noise must not contain the first preamble byte, so a reader that skips ahead to that
        // byte cannot begin a frame inside the noise.
        QVERIFY(std::find(r.wire.begin(), r.wire.begin() + r.noiseBytes, proto::kPreamble0) ==
                r.wire.begin() + r.noiseBytes);
      }
      std::size_t diff = 0;
      for (std::size_t k = 0; k < r.frame.size(); ++k) {
        // The noise comes first, so frame byte k is wire byte noiseBytes + k. At most one bit may
        // differ in a byte, so the sum of the bits is also the number of changed bytes.
        const int bits = std::popcount(unsigned(r.frame[k] ^ r.wire[r.noiseBytes + k]));
        QVERIFY(bits <= 1);
        diff += std::size_t(bits);
      }
      QCOMPARE(r.corrupted, diff > 0);
      corrupted += r.corrupted;
      flipped += diff;
      bytes += r.frame.size();
    }
    // The byte stream is the records' wire bytes, in order.
    SimEngine twin(42, 0, faults);
    // The same seed, faults and requests must lead to the same random choices, so the twin's raw
    // output can be held against the records of the first engine.
    for (int i = 0; i < kReplies; ++i) {
      twin.Feed(Req(cmdStatus), i);
      const Bytes out = twin.TakeOutput();
      stream.insert(stream.end(), out.begin(), out.end());
    }
    QVERIFY(stream == expectedStream);

    auto near = [](double observed, double expected, double tolerance) {
      // A rate of 0 must give exactly none; a tolerance would hide a fault that strikes rarely.
      return expected == 0 ? observed == 0 : std::abs(observed - expected) <= tolerance;
    };
    const int sent = kReplies - dropped;
    QVERIFY2(near(dropped / double(kReplies), drop, 0.03), qPrintable(QString::number(dropped)));
    QVERIFY2(near(noisy / double(sent), noise, 0.04), qPrintable(QString::number(noisy)));
    QVERIFY2(near(flipped / double(bytes), corrupt, corrupt / 4), qPrintable(QString::number(flipped)));
    const SimCounters& c = e.Counters();
    QCOMPARE(int(c.dropped), dropped);
    QCOMPARE(int(c.noiseBursts), noisy);
    QCOMPARE(int(c.corrupted), corrupted);
    QCOMPARE(std::size_t(c.corruptedBytes), flipped);
    QCOMPARE(int(c.replies), kReplies);
  }

  void seedDecides() {
    SimFaults faults;
    faults.drop = 0.3;
    faults.corrupt = 0.02;
    faults.noise = 0.3;
    auto run = [&](std::uint64_t seed) {
      SimEngine e(seed, 0, faults);
      for (int i = 0; i < 200; ++i) e.Feed(Req(i % 2 ? cmdRawSensors : cmdStatus), i);
      return e.TakeOutput();
    };
    QVERIFY(run(7) == run(7));
    QVERIFY(run(7) != run(8));
  }

  void silentAnswersNothing() {
    SimFaults faults;
    faults.silent = true;
    SimEngine e(1, 0, faults);
    e.Feed(Req(cmdStatus) + MotorTest(1, 1500) + Req(99), 0);
    QVERIFY(e.TakeOutput().empty());
    // The unknown command 99 counts as well: all three requests would otherwise have been
    // answered.
    QCOMPARE(int(e.Counters().silenced), 3);
    QCOMPARE(int(e.Motors()[0]), 1500);  // it still listens
    e.SetFaults({});
    QCOMPARE(Ask(e, cmdStatus).size(), std::size_t(11));
  }
};

QTEST_GUILESS_MAIN(TestSimEngine)
#include "test_sim_engine.moc"
