// SimController: the simulated controller on its own thread, seen through a
// real pty from the tool's side.

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

#include "sim/SimController.h"
#include "tests/sim/PtyClient.h"

using ptyclient::Bytes;

namespace {

// An empty payload gives a six-byte frame: two preamble bytes, the direction, the size, the
// command and the checksum. logAndTraceAreGroundTruth cuts its burst into pieces of that length.
Bytes Req(std::uint8_t command, const Bytes& payload = {}) {
  return proto::buildFrame(proto::kRequest, command, payload);
}

}  // namespace

// Where the tests exchange data, they talk to the controller as a tool would and compare what they
// read with its log, counters or trace. The controller runs on another thread, so they wait for it
// with a time limit.
class TestSimController : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;

  // The port directory sits inside tmp_, which lives as long as the test object, so the tests
  // share one directory and two running controllers can compete for a COM number.
  SimOptions Options() const {
    SimOptions o;
    o.portDir = tmp_.filePath("ports").toStdString();
    return o;
  }

 private slots:
  void exchangeIsLogged() {
    SimController sim;
    SimOptions o = Options();
    o.comNumber = 5;
    o.profile = 1;
    QString error;
    QVERIFY2(sim.Start(o, &error), qPrintable(error));
    QCOMPARE(sim.ComNumber(), 5);
    QCOMPARE(sim.EntryPath(), tmp_.filePath("ports/COM5"));
    QCOMPARE(QFile::symLinkTarget(sim.EntryPath()), sim.DevicePath());

    const int fd = ptyclient::OpenRaw(sim.EntryPath().toStdString());
    QVERIFY(fd >= 0);
    const Bytes status = Req(cmdStatus), rc = Req(cmdRcChannels);
    // The second request waits for the whole first reply, which is what fixes the order of the
    // time stamps compared below.
    QVERIFY(ptyclient::WriteAll(fd, status));
    const Bytes first = ptyclient::ReadFrame(fd);
    QVERIFY(ptyclient::WriteAll(fd, rc));
    const Bytes second = ptyclient::ReadFrame(fd);
    ::close(fd);
    QVERIFY(ptyclient::ValidReply(first, cmdStatus));
    // The payload starts at frame index 5, and its byte 10 holds the active profile, here the 1
    // set in the options.
    QCOMPARE(int(first[5 + 10]), 1);
    QVERIFY(ptyclient::ValidReply(second, cmdRcChannels));

    // Having read both replies does not prove that the other thread has logged them, so the log is
    // copied only after this wait.
    QVERIFY(sim.WaitForReplies(2, 10000));
    const auto requests = sim.Requests();
    const auto replies = sim.Replies();
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(replies.size(), std::size_t(2));
    QVERIFY(requests[0].frame == status && requests[1].frame == rc);
    QVERIFY(replies[0].frame == first && replies[1].frame == second);
    QVERIFY(replies[0].wire == first);
    QVERIFY(requests[0].usec <= replies[0].usec && replies[0].usec <= requests[1].usec);
    QCOMPARE(sim.WithEngine([](SimEngine& e) { return int(e.Counters().framesOk); }), 2);
    QCOMPARE(sim.ActiveProfile(), 1);

    sim.ClearLog();
    QVERIFY(sim.Requests().empty() && sim.Replies().empty());
    const QString entry = sim.EntryPath();
    sim.Stop();
    QVERIFY(!sim.IsRunning());
    QVERIFY(!QFileInfo(entry).isSymLink());
    QString again;
    QVERIFY2(sim.Start(o, &again), qPrintable(again));  // the number is free again
    QCOMPARE(sim.ComNumber(), 5);
  }

  void takenNumberFails() {
    SimController a, b;
    SimOptions o = Options();
    o.comNumber = 6;
    QVERIFY(a.Start(o));
    QString error;
    // b asks for the entry that a holds. The failed start must name the port, leave b stopped and
    // leave a's link alone.
    QVERIFY(!b.Start(o, &error));
    QVERIFY(error.contains("COM6"));
    QVERIFY(!b.IsRunning());
    QCOMPARE(QFile::symLinkTarget(a.EntryPath()), a.DevicePath());
  }

  void unplugFailsTheOpenPort() {
    SimController sim;
    SimOptions o = Options();
    o.comNumber = 4;
    QVERIFY(sim.Start(o));
    const QString entry = sim.EntryPath();
    const int fd = ptyclient::OpenRaw(sim.DevicePath().toStdString());
    QVERIFY(fd >= 0);
    sim.Unplug();
    QVERIFY(sim.IsUnplugged());
    QVERIFY(!QFileInfo(entry).isSymLink());
    pollfd p{fd, POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 5000), 1);
    // poll reports POLLHUP and POLLERR even though only POLLIN was asked for.
    QVERIFY(p.revents & (POLLHUP | POLLERR));
    std::uint8_t b;
    QVERIFY(::read(fd, &b, 1) <= 0);
    ::close(fd);
    sim.Stop();
  }

  void watchdogStopsWhenTheToolGoesAway() {
    SimController sim;
    SimOptions o = Options();
    o.comNumber = -1;
    QVERIFY(sim.Start(o));
    QCOMPARE(sim.ComNumber(), 0);
    const int fd = ptyclient::OpenRaw(sim.DevicePath().toStdString());
    // The value travels low byte first: 0xDC, 0x05 is 0x05DC, which is 1500. Motor 2 in the
    // request is index 1 in Motors().
    QVERIFY(ptyclient::WriteAll(fd, Req(cmdMotorTest, {proto::kMotorTestGuard1, proto::kMotorTestGuard2, 2,
                                                       0xDC, 0x05})));  // motor 2 at 1500
    QVERIFY(ptyclient::ValidReply(ptyclient::ReadFrame(fd), cmdMotorTest));
    QCOMPARE(int(sim.Motors()[1]), 1500);
    ::close(fd);
    // No request follows the close, so the motor must fall back to 1000. The 10 s only bound the
    // wait.
    QVERIFY(QTest::qWaitFor([&] { return sim.Motors()[1] == 1000; }, 10000));
    QCOMPARE(int(sim.Counters().watchdogStops), 1);
  }

  // Pacing only ever makes a request or a reply later, so these bounds
  // cannot flake: a request reaches the controller once its last byte is
  // through the line, and its reply takes its own wire time after that.
  void pacingDelaysReplies_data() {
    // A lineRate of 0 means no line pacing. replyBytes counts the whole frame: 11 payload bytes
    // plus 6 give 17 for the status, 56 plus 6 give 62 for the servo configuration.
    QTest::addColumn<int>("lineRate");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("replyBytes");
    QTest::newRow("delay 40 ms") << 0 << 40 << int(cmdStatus) << 17;
    QTest::newRow("9600 baud, servo conf") << 9600 << 0 << int(cmdServoConf) << 62;
    QTest::newRow("2400 baud and 20 ms") << 2400 << 20 << int(cmdStatus) << 17;
  }

  void pacingDelaysReplies() {
    QFETCH(int, lineRate);
    QFETCH(int, delayMs);
    QFETCH(int, command);
    QFETCH(int, replyBytes);
    SimController sim;
    SimOptions o = Options();
    o.comNumber = -1;
    o.lineRate = lineRate;
    o.replyDelayMs = delayMs;
    QVERIFY(sim.Start(o));
    const int fd = ptyclient::OpenRaw(sim.DevicePath().toStdString());
    using namespace std::chrono;
    // Read before the write, so the measured time can only come out longer than the real one. It
    // is subtracted from the log's usec, so both must count microseconds of the steady clock.
    const std::int64_t written = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    const Bytes request = Req(std::uint8_t(command));
    QVERIFY(ptyclient::WriteAll(fd, request));
    const Bytes reply = ptyclient::ReadFrame(fd);
    ::close(fd);
    QVERIFY(ptyclient::ValidReply(reply, std::uint8_t(command)));
    QCOMPARE(int(reply.size()), replyBytes);
    QVERIFY(sim.WaitForReplies(1, 10000));
    const std::int64_t arrived = sim.Requests()[0].usec - written;
    // Ten bits on the line for each byte, in microseconds: 6 bytes at 9600 baud take 60,000,000 /
    // 9600 = 6250 us. A rate of 0 must not reach the division.
    const std::int64_t requestLeast = lineRate ? std::int64_t(request.size()) * 10'000'000 / lineRate : 0;
    QVERIFY2(arrived >= requestLeast, qPrintable(QString("request: %1 < %2 us").arg(arrived).arg(requestLeast)));
    const std::int64_t took = sim.Replies()[0].usec - sim.Requests()[0].usec;
    // The delay and the reply's own time add up: 20 ms at 2400 baud with 17 bytes gives 20,000 +
    // 70,833 = 90,833 us.
    const std::int64_t least =
        std::int64_t(delayMs) * 1000 + (lineRate ? std::int64_t(replyBytes) * 10'000'000 / lineRate : 0);
    QVERIFY2(took >= least, qPrintable(QString("%1 < %2 us").arg(took).arg(least)));
  }

  // What the tool reads is exactly the logged wire bytes; the log and the
  // trace agree on every reply, its ground truth and what happened to it.
  void logAndTraceAreGroundTruth() {
    SimController sim;
    SimOptions o = Options();
    o.comNumber = -1;
    // A fixed seed keeps the random faults repeatable, which the check below, that some replies
    // were dropped and some corrupted, depends on.
    o.seed = 3;
    o.faults.drop = 0.25;
    o.faults.noise = 0.3;
    o.faults.corrupt = 0.02;
    o.tracePath = tmp_.filePath("trace.txt").toStdString();
    QVERIFY(sim.Start(o));
    const int fd = ptyclient::OpenRaw(sim.DevicePath().toStdString());
    constexpr int kCount = 40;
    Bytes burst;
    for (int i = 0; i < kCount; ++i) {
      const Bytes r = Req(i % 2 ? cmdAnalog : cmdMotorOutputs);
      burst.insert(burst.end(), r.begin(), r.end());
    }
    QVERIFY(ptyclient::WriteAll(fd, burst));
    // Dropped replies are logged too, with no wire bytes, so the count to wait for is that of the
    // requests.
    QVERIFY(sim.WaitForReplies(kCount, 10000));
    const auto replies = sim.Replies();
    Bytes expected;
    int dropped = 0, corrupted = 0;
    for (const SimLogged& r : replies) {
      expected.insert(expected.end(), r.wire.begin(), r.wire.end());
      dropped += r.dropped;
      corrupted += r.corrupted;
    }
    QVERIFY(dropped > 0 && corrupted > 0 && dropped < kCount);
    QVERIFY(ptyclient::ReadBytes(fd, expected.size()) == expected);
    ::close(fd);
    sim.Stop();

    QFile trace(QString::fromStdString(o.tracePath));
    QVERIFY(trace.open(QIODevice::ReadOnly | QIODevice::Text));
    const QRegularExpression line(
        "^(\\d+\\.\\d{3}) ([<>]) ([0-9a-f]+)((?: dropped| corrupted| noise=\\d+| wire=[0-9a-f]+)*)$");
    int requests = 0;
    std::size_t reply = 0;
    for (const QString& text : QString::fromLatin1(trace.readAll()).split('\n', Qt::SkipEmptyParts)) {
      if (text.startsWith('#')) continue;
      const auto m = line.match(text);
      QVERIFY2(m.hasMatch(), qPrintable(text));
      const QByteArray bytes = QByteArray::fromHex(m.captured(3).toLatin1());
      const Bytes frame(bytes.begin(), bytes.end());
      if (m.captured(2) == "<") {
        // Request n fills bytes 6n to 6n + 5 of the burst, because none of them has a payload.
        QVERIFY(frame == Bytes(burst.begin() + 6 * requests, burst.begin() + 6 * requests + 6));
        ++requests;
        continue;
      }
      QVERIFY(reply < replies.size());
      const SimLogged& r = replies[reply++];
      QVERIFY(frame == r.frame);
      QCOMPARE(m.captured(4).contains(" dropped"), r.dropped);
      QCOMPARE(m.captured(4).contains(" corrupted"), r.corrupted);
      // Microseconds printed as milliseconds with three padded decimals: 1234005 becomes 1234.005.
      QCOMPARE(m.captured(1), QString::asprintf("%lld.%03lld", (long long)(r.usec / 1000), (long long)(r.usec % 1000)));
    }
    QCOMPARE(requests, kCount);
    QCOMPARE(reply, replies.size());
  }
};

QTEST_GUILESS_MAIN(TestSimController)
#include "test_sim_controller.moc"
