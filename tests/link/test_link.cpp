// The frame writer and the reply parser, over bytes.

#include <QTest>

#include "proto/Protocol.h"
#include "proto/ReplyParser.h"

namespace {

// Spaces only group the bytes for reading: "24 4B" becomes the two bytes 0x24 0x4B.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// A snapshot of one result, so that a test can look at several replies after the parser has gone
// on to later bytes.
struct Delivered {
  int command;
  int size;
  QByteArray payload;   // the first `size` bytes of RxPayload
};

// Verified replies, and a command of -1 for each frame with a bad checksum.
QList<Delivered> feedAll(ReplyParser& p, const QByteArray& bytes) {
  QList<Delivered> out;
  for (char c : bytes) {
    const ReplyParser::Fed fed = p.Feed(static_cast<std::uint8_t>(c));
    // Copied at once, because RxCommand, RxSize and RxPayload are reused by the next frame.
    if (fed == ReplyParser::Fed::Verified)
      out.push_back({p.RxCommand, p.RxSize,
                     QByteArray(reinterpret_cast<const char*>(p.RxPayload), p.RxSize)});
    if (fed == ReplyParser::Fed::BadChecksum) out.push_back({-1, 0, {}});
  }
  return out;
}

// One word per result, the command in decimal and the payload in hex: command 104 with DC 05 gives
// "104:dc05", size 0 gives "101:". No results give an empty string.
QString describe(const QList<Delivered>& d) {
  QStringList parts;
  for (const auto& x : d)
    parts << (x.command < 0 ? QStringLiteral("bad")
                            : QStringLiteral("%1:%2").arg(x.command).arg(QString::fromLatin1(x.payload.toHex())));
  return parts.join(QLatin1Char(' '));
}

}  // namespace

// Qt Test runs each slot once per row of the slot named like it with _data. The writer is checked
// against literal frames; the parser is fed bytes one at a time, and its deliveries, resting state
// and buffer are compared.
class TestLink : public QObject {
  Q_OBJECT
 private slots:
  void requestFrames_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    // After 24 4B 3C come size, command, payload and checksum. The checksum is the XOR of the
    // size, command and payload bytes, here 0x00 ^ 0x65 = 0x65.
    QTest::newRow("status, no payload") << 101 << QByteArray() << hex("24 4B 3C 00 65 65");
    // 0x01 ^ 0xD2 ^ 0x02 = 0xD1.
    QTest::newRow("select profile 3") << 210 << hex("02") << hex("24 4B 3C 01 D2 02 D1");
    QTest::newRow("eeprom write") << 250 << QByteArray() << hex("24 4B 3C 00 FA FA");
    QTest::newRow("motor test") << 214 << hex("A5 5A 02 DC 05")
                                << hex("24 4B 3C 05 D6 A5 5A 02 DC 05") + QByteArray(1, char(5 ^ 214 ^ 0xA5 ^ 0x5A ^ 0x02 ^ 0xDC ^ 0x05));
  }
  void requestFrames() {
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    const auto f = proto::buildFrame(proto::kRequest, std::uint8_t(command), std::uint8_t(payload.size()),
                                     reinterpret_cast<const std::uint8_t*>(payload.constData()));
    // Compared as hex text, so a mismatch prints readable bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size())).toHex(' '), frame.toHex(' '));
  }

  // The parser's consequences: one state step per byte, a dropped byte tested
  // again as a frame start, checksum bytes of 0x24, size 0, noise, echoes.
  void parser_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("delivered");
    QTest::addColumn<int>("finalState");
    QTest::newRow("size 0 reply") << hex("24 4B 3E 00 65 65") << "101:" << 0;
    QTest::newRow("bad checksum dropped") << hex("24 4B 3E 00 65 64") << "bad" << 0;
    QTest::newRow("payload and checksum") << hex("24 4B 3E 02 68 DC 05 B3") << "104:dc05" << 0;
    // 1 ^ 0x65 ^ 0x40 = 0x24: the checksum byte also starts the next frame.
    QTest::newRow("checksum 0x24 then a reply") << hex("24 4B 3E 01 65 40 24  24 4B 3E 00 65 65")
                                                << "101:40 101:" << 0;
    // The second frame has no 0x24 of its own, so it is delivered only if the checksum byte is
    // used twice.
    QTest::newRow("checksum 0x24 stands for the next '$'") << hex("24 4B 3E 01 65 40 24  4B 3E 00 65 65")
                                                           << "101:40 101:" << 0;
    QTest::newRow("checksum 0x24 leaves state 1") << hex("24 4B 3E 01 65 40 24") << "101:40" << 1;
    QTest::newRow("leading $ $") << hex("24 24 24 4B 3E 00 65 65") << "101:" << 0;
    // 0x3E arrives where 0x4B is due; it must not be tested against the following step as well.
    QTest::newRow("one step per byte") << hex("24 3E 00 65 65") << "" << 0;
    QTest::newRow("$ dropped in state 2 restarts") << hex("24 4B 24 4B 3E 00 65 65") << "101:" << 0;
    QTest::newRow("request echo is no reply") << hex("24 4B 3C 00 65 65") << "" << 0;
    QTest::newRow("noise between frames") << hex("00 FF 24 4B 3E 00 65 65 13 37 24 4B 3E 00 66 66")
                                          << "101: 102:" << 0;
    // A cut-off frame swallows the start of the next; the one after resyncs.
    QTest::newRow("truncated frame then two") << hex("24 4B 3E 04 65 01  24 4B 3E 00 65 65  24 4B 3E 00 66 66")
                                              << "bad 102:" << 0;
    // Size 3 with two payload bytes given: the parser stays in state 5 for the third.
    QTest::newRow("waits in payload") << hex("24 4B 3E 03 67 01 02") << "" << 5;
  }
  // The truncated row shows resyncing: size 4 takes 01 24 4B 3E as payload and 00 as checksum, but
  // the XOR is 0x31, hence "bad". The left-over 65 65 starts no frame, so 102 is delivered.
  void parser() {
    QFETCH(QByteArray, input);
    QFETCH(QString, delivered);
    QFETCH(int, finalState);
    ReplyParser p;
    QCOMPARE(describe(feedAll(p, input)), delivered);
    QCOMPARE(int(p.RxState), finalState);
  }

  void fullPayload_lastByteStaysZero() {
    std::vector<std::uint8_t> payload(255);
    // Values 1 to 255 contain no zero, so the zero expected at index 255 cannot be a payload byte.
    for (int i = 0; i < 255; ++i) payload[i] = std::uint8_t(i + 1);
    const auto f = proto::buildFrame(proto::kReply, 120, payload);
    ReplyParser p;
    p.RxPayload[255] = 0xEE;   // cleared by the size byte
    const auto d = feedAll(p, QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size())));
    QCOMPARE(d.size(), 1);
    QCOMPARE(int(p.RxCount), 255);
    QCOMPARE(int(p.RxPayload[0]), 1);
    QCOMPARE(int(p.RxPayload[254]), 255);
    QCOMPARE(int(p.RxPayload[255]), 0);
  }

  void shortReply_readsZerosBeyond() {
    ReplyParser p;
    // Fills the first 28 payload bytes with 0x11. The frame is 34 bytes long: 5 before the
    // payload, 28 of payload, 1 checksum.
    feedAll(p, QByteArray(reinterpret_cast<const char*>(proto::buildFrame(proto::kReply, 105, std::vector<std::uint8_t>(28, 0x11)).data()), 34));
    const auto f = proto::buildFrame(proto::kReply, 105, std::vector<std::uint8_t>{0xDC, 0x05});
    QCOMPARE(feedAll(p, QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()))).size(), 1);
    // Indexes 2 to 27 would still hold 0x11 if the shorter reply did not clear the buffer.
    for (int i = 2; i < 28; ++i) QCOMPARE(int(p.RxPayload[i]), 0);
  }
};

QTEST_GUILESS_MAIN(TestLink)
#include "test_link.moc"
