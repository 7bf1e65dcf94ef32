// Places that are independent on purpose, checked to agree: the simulated
// controller lays its replies out on its own, and the tool's readers of the
// core must read them back as the values the engine holds; the fuzzers read
// replies with a reader of their own, which must verify exactly the frames
// the window's parser verifies.

#include <QTest>
#include <cstdint>
#include <vector>

#include "proto/MiscImage.h"
#include "proto/Protocol.h"
#include "proto/Replies.h"
#include "proto/ReplyParser.h"
#include "proto/ServoRecord.h"
#include "sim/SimEngine.h"
#include "tests/fuzz/ReplyReader.h"

using Bytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(Bytes)

namespace {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Reply(std::uint8_t command, const Bytes& payload) { return proto::buildFrame(proto::kReply, command, payload); }

// The engine's answer to one request at `nowMs`, read by the core's parser:
// exactly one verified reply, to that command, ending with the last byte.
struct Answer {
  std::uint8_t command = 0;
  int size = -1;
  std::uint8_t payload[256] = {};
};
Answer Ask(SimEngine& sim, std::uint8_t command, const Bytes& payload, std::int64_t nowMs) {
  sim.Feed(proto::buildFrame(proto::kRequest, command, payload), nowMs);
  const Bytes out = sim.TakeOutput();
  ReplyParser parser;
  Answer a;
  int verified = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (parser.Feed(out[i]) != ReplyParser::Fed::Verified) continue;
    ++verified;
    if (i + 1 != out.size()) break;
    a.command = parser.RxCommand;
    a.size = parser.RxSize;
    std::copy(std::begin(parser.RxPayload), std::end(parser.RxPayload), a.payload);
  }
  if (verified != 1 || a.command != command) a.size = -1;
  return a;
}

}  // namespace

class TestContract : public QObject {
  Q_OBJECT

 private slots:
  // Each reply command, in every profile, with the motors idle and with one
  // running, early and late in the run: the core reads what the engine holds.
  void simRepliesReadAsHeld_data() {
    QTest::addColumn<int>("profile");
    QTest::addColumn<int>("motorValue");   // 0: no motor test
    QTest::addColumn<qint64>("nowMs");
    for (int profile = 0; profile < proto::kProfileCount; ++profile)
      for (int motor : {0, 1500})
        for (qint64 now : {qint64(50), qint64(123457)})
          QTest::addRow("profile %d, motor %d, at %lld ms", profile, motor, static_cast<long long>(now))
              << profile << motor << now;
  }
  void simRepliesReadAsHeld() {
    QFETCH(int, profile);
    QFETCH(int, motorValue);
    QFETCH(qint64, nowMs);
    SimEngine sim(7);
    sim.DrawProfiles(11);   // values beyond the defaults, different per profile
    sim.Feed(proto::buildFrame(proto::kRequest, cmdSelectProfile, Bytes{std::uint8_t(profile)}), nowMs - 20);
    if (motorValue) {
      const auto test = proto::motorTestPayload(3, motorValue);
      sim.Feed(proto::buildFrame(proto::kRequest, cmdMotorTest, Bytes(test.begin(), test.end())), nowMs - 10);
    }
    sim.TakeOutput();
    QCOMPARE(sim.ActiveProfile(), profile);
    QCOMPARE(sim.MotorsRunning(), motorValue != 0);

    Answer a = Ask(sim, cmdStatus, {}, nowMs);
    QVERIFY(a.size > int(proto::kStatusProfileByte));
    QCOMPARE(int(proto::statusProfile(a.payload)), sim.ActiveProfile());

    a = Ask(sim, cmdMotorOutputs, {}, nowMs);
    QCOMPARE(a.size, 2 * proto::kMotorCount);
    const auto motors = proto::decodeMotorOutputs(a.payload);
    for (int i = 0; i < proto::kMotorCount; ++i) QCOMPARE(motors[i], sim.Motors()[i]);

    a = Ask(sim, cmdServoOutputs, {}, nowMs);
    QCOMPARE(a.size, 2 * proto::kServoOutputCount);
    const auto servos = proto::decodeServoOutputs(a.payload);
    const auto heldServos = sim.ServoOutputs(nowMs);
    for (int i = 0; i < proto::kServoOutputCount; ++i) QCOMPARE(servos[i], heldServos[i]);

    a = Ask(sim, cmdRcChannels, {}, nowMs);
    QCOMPARE(a.size, 2 * proto::kRcChannelCount);
    const auto rc = proto::decodeRcChannels(a.payload);
    const auto heldRc = sim.RcChannels(nowMs);
    for (int i = 0; i < proto::kRcChannelCount; ++i) QCOMPARE(rc[i], heldRc[i]);

    a = Ask(sim, cmdAnalog, {}, nowMs);
    QVERIFY(a.size >= 5);
    const proto::AnalogReading analog = proto::decodeAnalog(a.payload);
    QCOMPARE(analog.voltageTenths, sim.BatteryTenths());
    QCOMPARE(analog.power, sim.PowerMeter());
    QCOMPARE(analog.rssi, sim.Rssi(nowMs));

    // The sensors draw noise, so no value is held: the noise levels read
    // the four readings that hover around 0, not the gravity axis or the
    // compass beside them.
    a = Ask(sim, cmdRawSensors, {}, nowMs);
    QVERIFY(a.size >= 10);
    const proto::RawSensors sensors = proto::decodeRawSensors(a.payload);
    const int bound = motorValue ? 200 : 4;
    for (int v : {sensors.acc[0], sensors.acc[1], sensors.gyro[0], sensors.gyro[1]})
      QVERIFY2(v > -bound && v < bound, qPrintable(QString::number(v)));

    a = Ask(sim, cmdMiscConf, {}, nowMs);
    QCOMPARE(a.size, int(proto::kMiscConfSize));
    for (const proto::MiscFieldInfo& f : proto::kMiscFields)
      QCOMPARE(proto::getMiscField(a.payload, f.field), proto::getMiscField(sim.MiscConf(profile).data(), f.field));

    a = Ask(sim, cmdServoConf, {}, nowMs);
    QCOMPARE(a.size, int(proto::kServoConfSize));
    for (int i = 0; i < kServoCount; ++i) {
      const ServoRecord got = UnpackServoRecord(a.payload, i), held = UnpackServoRecord(sim.ServoConf(profile).data(), i);
      QCOMPARE(got.Min, held.Min);
      QCOMPARE(got.Max, held.Max);
      QCOMPARE(got.Middle, held.Middle);
      QCOMPARE(got.Rate, held.Rate);
    }
  }

  // The set commands and the profile switch are acknowledged with an empty
  // reply to the same command, which the window counts as done.
  void simAcknowledgementsRead_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<Bytes>("payload");
    const SimEngine::MiscImage misc = SimEngine::DefaultMiscConf(1);
    const SimEngine::ServoImage servo = SimEngine::DefaultServoConf(1);
    QTest::newRow("set misc") << int(cmdSetMiscConf) << Bytes(misc.begin(), misc.end());
    QTest::newRow("set misc, second form") << int(cmdSetMiscConfB) << Bytes(misc.begin(), misc.end());
    QTest::newRow("set servo") << int(cmdSetServoConf) << Bytes(servo.begin(), servo.end());
    QTest::newRow("select profile") << int(cmdSelectProfile) << Bytes{2};
    QTest::newRow("eeprom write") << int(cmdEepromWrite) << Bytes{};
  }
  void simAcknowledgementsRead() {
    QFETCH(int, command);
    QFETCH(Bytes, payload);
    SimEngine sim(3);
    const Answer a = Ask(sim, std::uint8_t(command), payload, 100);
    QCOMPARE(a.size, 0);
  }

  // The fuzzers' reader and the window's parser, byte by byte: the same
  // bytes verify, with the same command and payload.
  void fuzzReaderAgreesWithParser_data() {
    QTest::addColumn<Bytes>("stream");
    const Bytes misc = Reply(cmdMiscConf, Bytes(22, 0x5A));
    const Bytes status = Reply(cmdStatus, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2});
    Bytes bad = status;
    bad.back() ^= 0x01;
    Bytes cut = misc;
    cut.resize(10);
    Bytes longest = Reply(cmdRawSensors, Bytes(255, 0xFF));
    QTest::newRow("one reply") << status;
    QTest::newRow("two back to back") << status + misc;
    QTest::newRow("empty payload") << Reply(cmdEepromWrite, {});
    QTest::newRow("255 payload bytes") << longest;
    QTest::newRow("bad checksum, then a good reply") << bad + status;
    QTest::newRow("cut short, then replies") << cut + status + status;
    QTest::newRow("doubled preamble bytes") << Bytes{0x24, 0x24, 0x4B, 0x4B} + status;
    QTest::newRow("a request frame") << proto::buildFrame(proto::kRequest, cmdStatus, Bytes{}) + status;
    QTest::newRow("preamble bytes inside a payload") << Reply(cmdAnalog, Bytes{0x24, 0x4B, 0x3E, 0, 0}) + misc;
    QTest::newRow("payload shorter than the last") << misc + Reply(cmdAnalog, Bytes{9}) + misc;
    QTest::newRow("stray bytes between") << status + Bytes{0x00, 0x3E, 0x4B, 0x24, 0x11} + misc;
    // Arbitrary bytes with replies mixed in, from a fixed seed.
    Bytes mixed;
    std::uint32_t x = 0x2545F491u;
    for (int i = 0; i < 20000; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      if (x % 97 == 0) mixed = mixed + (x & 0x100 ? status : misc);
      // Mostly frame bytes, so that partial and corrupt frames are common.
      const std::uint8_t pick[] = {0x24, 0x4B, 0x3E, 0x3C, std::uint8_t(x >> 8), std::uint8_t(x >> 16)};
      mixed.push_back(pick[(x >> 24) % 6]);
    }
    QTest::newRow("arbitrary bytes") << mixed;
  }
  void fuzzReaderAgreesWithParser() {
    QFETCH(Bytes, stream);
    ReplyReader reader;
    ReplyParser parser;
    int verified = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
      const bool read = reader.Feed(stream[i]);
      const bool parsed = parser.Feed(stream[i]) == ReplyParser::Fed::Verified;
      QVERIFY2(read == parsed, qPrintable(QStringLiteral("byte %1").arg(i)));
      if (!parsed) continue;
      ++verified;
      QCOMPARE(int(reader.command), int(parser.RxCommand));
      QCOMPARE(int(reader.size), int(parser.RxSize));
      // The bytes past a short reply too: the window's readers take them as 0.
      for (int k = 0; k < 256; ++k) QCOMPARE(int(reader.payload[k]), int(parser.RxPayload[k]));
    }
    QVERIFY(verified > 0);
  }
};

QTEST_APPLESS_MAIN(TestContract)
#include "test_contract.moc"
