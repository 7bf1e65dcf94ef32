// The poll cycle on slow lines, against the simulated controller pacing both
// directions at the line's baud rate: requests never outrun the replies. On
// the test's clock (the engine at the end of an in-memory line), and once on
// a real pseudo-terminal in real time.

#include <QCheckBox>
#include <QTest>
#include <algorithm>
#include <map>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "platform/widgets/ComboBox.h"
#include "tests/fixtures/ClockRig.h"
#include "tests/fixtures/SimRig.h"
#include "tests/fixtures/TestMain.h"

namespace {

bool isPoll(const std::vector<std::uint8_t>& frame) {
  return frame.size() > 4 && TForm1::IsPollReply(frame[4]);
}

}  // namespace

class TestSlowLine : public QObject {
  Q_OBJECT

  template <class Rig>
  static void keepPace(int baud, bool motorTest, int seconds) {
    Rig rig(0, false, baud);
    TForm1& f = *rig.form;
    f.ComboBox[1]->SetItemIndex(baud == 9600 ? 0 : 1);
    f.Button1Click();
    f.CheckBox[17]->setChecked(motorTest);
    f.TabControl1->SetTabIndex(2);
    rig.Wait(seconds * 1000);
    f.TabControl1->SetTabIndex(0);   // polling stops; what was asked is answered
    rig.Settle(300);

    const int perTick = motorTest ? 2 : 3;
    const int interval = motorTest ? 20 : 100;
    // Requests as the controller took them off the line, replies as it
    // finished writing them, both in time order.
    std::vector<SimLogged> requests, replies;
    for (const auto& r : rig.sim.Requests())
      if (isPoll(r.frame)) requests.push_back(r);
    for (const auto& r : rig.sim.Replies())
      if (isPoll(r.frame)) replies.push_back(r);
    QVERIFY(!requests.empty());

    // Unanswered requests when each request arrives: never more than one tick's.
    int worst = 0;
    std::size_t done = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      while (done < replies.size() && replies[done].usec <= requests[i].usec) ++done;
      worst = std::max(worst, int(i + 1 - done));
    }
    QVERIFY2(worst <= perTick, qPrintable(QStringLiteral("%1 unanswered at once").arg(worst)));

    // Every reply answers a request asked less than three intervals before,
    // so the page never shows older values; and every request is answered.
    std::map<int, std::vector<std::int64_t>> asked;
    for (const auto& r : requests) asked[r.frame[4]].push_back(r.usec);
    std::map<int, std::size_t> next;
    std::int64_t oldest = 0;
    for (const auto& r : replies) {
      auto& times = asked[r.frame[4]];
      const std::size_t k = next[r.frame[4]]++;
      QVERIFY(k < times.size());
      oldest = std::max(oldest, r.usec - times[k]);
    }
    QVERIFY2(oldest < 3 * interval * 1000, qPrintable(QStringLiteral("a reply %1 ms after its request").arg(oldest / 1000.0)));
    QCOMPARE(replies.size(), requests.size());

    // Polling went on: at least a quarter of the ticks the line allows.
    const double wireMs = 10.0 * 1000 / baud * (motorTest ? 6 + 18 + 22 : 6 + 22 + 34 + 22);
    const double allowed = seconds * 1000 / (interval + wireMs);
    QVERIFY2(double(requests.size()) / perTick > allowed / 4,
             qPrintable(QStringLiteral("%1 ticks of %2").arg(requests.size() / perTick).arg(allowed)));
    QVERIFY(rig.env.errors.isEmpty());
  }

 private slots:
  // At 9600 baud a motor-test tick's two replies take 42 ms on the wire, more
  // than the 20 ms interval; at 19200 and at 100 ms they fit.
  void requestsKeepPaceWithReplies_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("motorTest");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("realLine");
    QTest::newRow("9600, motor test at 20 ms") << 9600 << true << 5 << false;
    QTest::newRow("19200, motor test at 20 ms") << 19200 << true << 3 << false;
    QTest::newRow("9600, monitor at 100 ms") << 9600 << false << 3 << false;
    QTest::newRow("9600, motor test at 20 ms, pseudo-terminal") << 9600 << true << 5 << true;
  }
  void requestsKeepPaceWithReplies() {
    QFETCH(int, baud);
    QFETCH(bool, motorTest);
    QFETCH(int, seconds);
    QFETCH(bool, realLine);
    if (realLine)
      keepPace<SimRig>(baud, motorTest, seconds);
    else
      keepPace<ClockRig>(baud, motorTest, seconds);
  }
};

TRIMDECK_TEST_MAIN(TestSlowLine)
#include "test_slow_line.moc"
