// The protocol core without a window: frames written into a buffer, the misc
// image's fields, the layouts of the live and status replies, and the
// little-endian numbers they are built from.

#include <QTest>

#include "proto/LittleEndian.h"
#include "proto/MiscImage.h"
#include "proto/Protocol.h"
#include "proto/Replies.h"
#include "proto/ServoRecord.h"

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
const std::uint8_t* bytes(const QByteArray& b) { return reinterpret_cast<const std::uint8_t*>(b.constData()); }
QByteArray toBytes(const std::uint8_t* p, std::size_t n) {
  return QByteArray(reinterpret_cast<const char*>(p), qsizetype(n));
}

// The example image: PowerTrigger 800, MinThrottle 1100, DeviceMaxThrottle
// 2000, RthAltitude 30, FailsafeThrottle 1132, ArmedCount 5, LifeTime 123456,
// MagDeclination -10, scale 131, thresholds 105, 100, 90.
const QByteArray kExample = hex("20 03 4C 04 D0 07 1E 00 6C 04 05 00 40 E2 01 00 F6 FF 83 69 64 5A");

}  // namespace

Q_DECLARE_METATYPE(proto::MiscField)

class TestProto : public QObject {
  Q_OBJECT
 private slots:
  // writeFrame fills a caller's buffer, stops at the checksum, and agrees
  // with buildFrame.
  void writeFrame_data() {
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("status request") << int(proto::kRequest) << 101 << QByteArray() << hex("24 4B 3C 00 65 65");
    QTest::newRow("profile 2") << int(proto::kRequest) << 210 << hex("02") << hex("24 4B 3C 01 D2 02 D1");
    QTest::newRow("reply") << int(proto::kReply) << 104 << hex("DC 05") << hex("24 4B 3E 02 68 DC 05 B3");
  }
  void writeFrame() {
    QFETCH(int, direction);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    std::uint8_t out[proto::kMaxFrameSize + 1];
    std::fill(std::begin(out), std::end(out), 0xEE);
    const std::size_t n = proto::writeFrame(out, std::uint8_t(direction), std::uint8_t(command),
                                            std::uint8_t(payload.size()), bytes(payload));
    QCOMPARE(toBytes(out, n).toHex(' '), frame.toHex(' '));
    QCOMPARE(int(out[n]), 0xEE);   // nothing written beyond the frame
    const auto built = proto::buildFrame(std::uint8_t(direction), std::uint8_t(command),
                                         std::vector<std::uint8_t>(payload.begin(), payload.end()));
    QCOMPARE(toBytes(built.data(), built.size()), frame);
  }

  void largestFrame() {
    std::vector<std::uint8_t> payload(255, 0x5A);
    std::uint8_t out[proto::kMaxFrameSize];
    QCOMPARE(proto::writeFrame(out, proto::kReply, 120, 255, payload.data()), proto::kMaxFrameSize);
    QCOMPARE(int(out[3]), 255);
    QCOMPARE(int(out[proto::kMaxFrameSize - 1]), 255 ^ 120 ^ 0x5A);   // an odd count of 0x5A
  }

  void littleEndian() {
    const std::uint8_t p[4] = {0xF6, 0xFF, 0x01, 0x80};
    QCOMPARE(int(proto::readU16(p)), 0xFFF6);
    QCOMPARE(int(proto::readS16(p)), -10);
    QCOMPARE(proto::readU32(p), 0x8001FFF6u);
    std::uint8_t out[4] = {};
    proto::writeU16(out, std::uint32_t(-2));
    QCOMPARE(toBytes(out, 2), hex("FE FF"));
    proto::writeU32(out, 123456);
    QCOMPARE(toBytes(out, 4), hex("40 E2 01 00"));
    std::vector<std::uint8_t> v;
    proto::appendU16(v, 0x1234);
    QCOMPARE(toBytes(v.data(), v.size()), hex("34 12"));
  }

  // Every field of the example, read with its width and signedness, then
  // written back into a blank image: the same 22 bytes.
  void miscImage_data() {
    using F = proto::MiscField;
    QTest::addColumn<proto::MiscField>("field");
    QTest::addColumn<qint64>("value");
    QTest::newRow("PowerTrigger") << F::PowerTrigger << qint64(800);
    QTest::newRow("MinThrottle") << F::MinThrottle << qint64(1100);
    QTest::newRow("DeviceMaxThrottle") << F::DeviceMaxThrottle << qint64(2000);
    QTest::newRow("RthAltitude") << F::RthAltitude << qint64(30);
    QTest::newRow("FailsafeThrottle") << F::FailsafeThrottle << qint64(1132);
    QTest::newRow("ArmedCount") << F::ArmedCount << qint64(5);
    QTest::newRow("LifeTime") << F::LifeTime << qint64(123456);
    QTest::newRow("MagDeclination") << F::MagDeclination << qint64(-10);
    QTest::newRow("BatteryScale") << F::BatteryScale << qint64(131);
    QTest::newRow("BatteryWarning1") << F::BatteryWarning1 << qint64(105);
    QTest::newRow("BatteryWarning2") << F::BatteryWarning2 << qint64(100);
    QTest::newRow("BatteryCritical") << F::BatteryCritical << qint64(90);
  }
  void miscImage() {
    QFETCH(proto::MiscField, field);
    QFETCH(qint64, value);
    QCOMPARE(qint64(proto::getMiscField(bytes(kExample), field)), value);
    const proto::MiscFieldInfo& info = proto::miscField(field);
    QCOMPARE(QLatin1String(info.name), QLatin1String(QTest::currentDataTag()));
    proto::MiscImage image{};
    proto::setMiscField(image.data(), field, value);
    // Exactly the field's bytes, as in the example; the rest stays 0.
    for (int i = 0; i < int(image.size()); ++i) {
      const bool inside = i >= info.offset && i < info.offset + info.width;
      QCOMPARE(int(image[i]), inside ? int(std::uint8_t(kExample[i])) : 0);
    }
  }

  // The table covers the image once, in order, with no gap or overlap.
  void miscTableCoversTheImage() {
    int next = 0;
    for (int i = 0; i < proto::kMiscFieldCount; ++i) {
      const proto::MiscFieldInfo& f = proto::kMiscFields[i];
      QCOMPARE(int(f.field), i);
      QCOMPARE(f.offset, next);
      next += f.width;
    }
    QCOMPARE(next, int(proto::kMiscConfSize));
  }

  // Signed fields read negative; unsigned ones read the same bits as large
  // numbers; values beyond a field's width keep only its low bytes.
  void miscSignedness() {
    using F = proto::MiscField;
    proto::MiscImage image;
    image.fill(0xFF);
    QCOMPARE(proto::getMiscField(image.data(), F::DeviceMaxThrottle), std::int64_t(-1));
    QCOMPARE(proto::getMiscField(image.data(), F::MagDeclination), std::int64_t(-1));
    QCOMPARE(proto::getMiscField(image.data(), F::PowerTrigger), std::int64_t(65535));
    QCOMPARE(proto::getMiscField(image.data(), F::LifeTime), std::int64_t(4294967295));
    QCOMPARE(proto::getMiscField(image.data(), F::BatteryScale), std::int64_t(255));
    image.fill(0);
    proto::setMiscField(image.data(), F::MagDeclination, -360);
    QCOMPARE(proto::getMiscField(image.data(), F::MagDeclination), std::int64_t(-360));
    proto::setMiscField(image.data(), F::PowerTrigger, -1);   // a spin's position -1: bits FFFF
    QCOMPARE(proto::getMiscField(image.data(), F::PowerTrigger), std::int64_t(65535));
    proto::setMiscField(image.data(), F::BatteryWarning1, 0x1FF);
    QCOMPARE(int(image[19]), 0xFF);
    QCOMPARE(int(image[20]), 0);
  }

  void servoRecordRoundTrip() {
    std::uint8_t image[proto::kServoConfSize] = {};
    PackServoRecord(image, 7, ServoRecord{-120, 2100, 1500, 0x88});
    QCOMPARE(toBytes(image + 49, 7), hex("88 FF 34 08 DC 05 88"));
    const ServoRecord r = UnpackServoRecord(image, 7);
    QCOMPARE(r.Min, std::int16_t(-120));
    QCOMPARE(r.Max, std::int16_t(2100));
    QCOMPARE(r.Middle, std::int16_t(1500));
    QCOMPARE(int(r.Rate), 0x88);
    QCOMPARE(UnpackServoRecord(image, 6).Max, std::int16_t(0));
  }

  void statusProfile() {
    std::uint8_t payload[256] = {};
    payload[10] = 2;
    payload[9] = 1;
    QCOMPARE(int(proto::statusProfile(payload)), 2);
  }

  // Voltage byte 0, power 1-2, RSSI 3-4 with only its low 10 bits.
  void analog() {
    const QByteArray p = hex("7E 39 30 FF FF");
    const proto::AnalogReading a = proto::decodeAnalog(bytes(p));
    QCOMPARE(int(a.voltageTenths), 126);
    QCOMPARE(int(a.power), 12345);
    QCOMPARE(int(a.rssi), 1023);
    QCOMPARE(int(proto::decodeAnalog(bytes(hex("00 00 00 BC 02"))).rssi), 700);
  }

  // Unsigned 16-bit values from byte 0: servo outputs, motors, RC channels.
  void valueRows() {
    std::uint8_t payload[256] = {};
    for (int i = 0; i < 14; ++i) proto::writeU16(payload + 2 * i, 1000 + 100 * i);
    proto::writeU16(payload + 2 * 7, 0xFFFF);
    const auto servos = proto::decodeServoOutputs(payload);
    const auto motors = proto::decodeMotorOutputs(payload);
    const auto rc = proto::decodeRcChannels(payload);
    QCOMPARE(int(servos[0]), 1000);
    QCOMPARE(int(servos[7]), 65535);
    QCOMPARE(motors, servos);
    QCOMPARE(int(rc[13]), 2300);
    QCOMPARE(QLatin1String(proto::rcChannelName(3)), QLatin1String("Throttle"));
    QCOMPARE(QLatin1String(proto::rcChannelName(13)), QLatin1String("Aux10"));
  }

  // Accelerometer at bytes 0-1 and 2-3, gyro at 6-7 and 8-9, all signed;
  // bytes 4-5 are not read.
  void rawSensors() {
    const QByteArray p = hex("FF FF 02 00 99 99 00 80 FF 7F");
    const proto::RawSensors s = proto::decodeRawSensors(bytes(p));
    QCOMPARE(int(s.acc[0]), -1);
    QCOMPARE(int(s.acc[1]), 2);
    QCOMPARE(int(s.gyro[0]), -32768);
    QCOMPARE(int(s.gyro[1]), 32767);
  }

  void motorTestPayload() {
    const auto p = proto::motorTestPayload(2, 1500);
    QCOMPARE(toBytes(p.data(), p.size()), hex("A5 5A 02 DC 05"));
  }
};

QTEST_GUILESS_MAIN(TestProto)
#include "test_proto.moc"
