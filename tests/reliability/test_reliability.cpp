// A faulty line, a pulled cable, and bad settings files. The faulty line runs
// on the test's clock (the engine at the end of an in-memory line), and once
// on a real pseudo-terminal in real time; the pulled cable is the real port's.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QThread>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "proto/Protocol.h"
#include "proto/ReplyParser.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/widgets/RadioGroup.h"
#include "tests/fixtures/ClockRig.h"
#include "tests/fixtures/SimRig.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

namespace {

// What a value label shows, as the number it carries.
int shown(const QString& text) { return text == QLatin1String("OFF") ? 0 : text.toInt(); }

struct LineFigures {
  std::size_t sent = 0, dropped = 0, corrupted = 0, applied = 0, rejected = 0, blind = 0;
};

}  // namespace

class TestReliability : public TestSuite {
  Q_OBJECT

 private:
  // Values carried by reply frames on the line whose checksum verifies, per
  // command and value slot; and the line's figures.
  QHash<int, QVector<QSet<int>>> carried;
  LineFigures figures;
  ReplyParser lineParser;
  std::size_t logged = 0;

  template <class Rig>
  void absorb(Rig& rig) {
    const auto replies = rig.sim.Replies();
    for (std::size_t i = logged; i < replies.size(); ++i) {
      const SimLogged& r = replies[i];
      ++figures.sent;
      if (r.dropped) {
        ++figures.dropped;
        continue;
      }
      if (r.corrupted) ++figures.corrupted;
      // The tool's parser sees exactly these bytes; a corrupted frame it
      // still accepts is the XOR checksum's blind spot.
      for (std::uint8_t b : r.wire) {
        if (lineParser.Feed(b) != ReplyParser::Fed::Verified) continue;
        ++figures.applied;
        if (r.corrupted) ++figures.blind;
        auto& values = carried[lineParser.RxCommand];
        values.resize(14);
        for (int k = 0; k < 14; ++k)
          values[k].insert(lineParser.RxPayload[2 * k] | (lineParser.RxPayload[2 * k + 1] << 8));
      }
    }
    logged = replies.size();
    figures.rejected = figures.sent - figures.dropped - figures.applied;
  }

  bool carries(int command, int slot, int value) const {
    const auto it = carried.find(command);
    return it != carried.end() && it->at(slot).contains(value);
  }

  // The longest pause between two requests of the poll cycle, in ms.
  template <class Rig>
  static double longestPause(const Rig& rig) {
    const auto req = rig.sim.Requests();
    std::int64_t worst = 0;
    for (std::size_t i = 1; i < req.size(); ++i) worst = std::max(worst, req[i].usec - req[i - 1].usec);
    return double(worst) / 1000.0;
  }

  template <class Rig>
  void faultyLine(int tab, bool motorTest, int replies, int interval) {
    Rig rig;
    rig.sim.WithEngine([](SimEngine& e) {
      SimFaults faults;
      faults.corrupt = 0.02;
      faults.noise = 0.01;
      faults.drop = 0.02;
      e.SetFaults(faults);
      return 0;
    });
    TForm1& f = *rig.form;
    f.CheckBox[17]->setChecked(motorTest);
    f.TabControl1->SetTabIndex(tab);
    // The controller logs a reply just after its last byte is written, so the
    // window may show a value a moment before the log has it: look again.
    auto carriedNow = [&](int command, int slot, int value) {
      for (int attempt = 0; attempt < 20; ++attempt) {
        if (carries(command, slot, value)) return true;
        QThread::msleep(5);
        absorb(rig);
      }
      return false;
    };
    int checked = 0;
    QStringList wrong;
    QObject::connect(f.AfComPort1, &SerialLine::DataRecived, &f, [&] {
      // Runs after the window has applied what arrived.
      absorb(rig);
      auto check = [&](int command, int slot, const QString& name, const QString& text) {
        if (carried.contains(command) && !carriedNow(command, slot, shown(text))) wrong << name + QStringLiteral("=") + text;
      };
      if (tab == 2) {
        for (int i = 1; i <= 8; ++i) check(104, i - 1, QStringLiteral("MotorVal%1").arg(i), f.MotorVal[i]->text());
        for (int i = 1; i <= 14 && !motorTest; ++i) check(105, i - 1, QStringLiteral("RcVal%1").arg(i), f.RcVal[i]->text());
        for (int i = 1; i <= 8 && !motorTest; ++i) check(103, i - 1, QStringLiteral("ServoVal%1").arg(i), f.ServoVal[i]->text());
      } else if (carried.contains(110)) {
        // Edit33 shows bytes 1-2 of the analog reply.
        const int power = f.Edit[33]->text().toInt();
        bool found = false;
        for (int attempt = 0; attempt < 20 && !found; ++attempt) {
          ReplyParser p;
          for (const auto& r : rig.sim.Replies())
            for (std::uint8_t b : r.wire)
              if (p.Feed(b) == ReplyParser::Fed::Verified && p.RxCommand == 110 && (p.RxPayload[1] | (p.RxPayload[2] << 8)) == power) found = true;
          if (!found) QThread::msleep(5);
        }
        if (!found) wrong << QStringLiteral("Edit33=%1").arg(power);
      }
      ++checked;
    });
    QVERIFY(rig.Until([&] { return figures.sent >= std::size_t(replies); }, replies * interval * 3 + 10000));
    qInfo("replies sent %zu, dropped %zu, corrupted %zu, applied %zu, rejected %zu, corrupted yet verified %zu; "
          "%d deliveries checked; longest pause between requests %.1f ms",
          figures.sent, figures.dropped, figures.corrupted, figures.applied, figures.rejected, figures.blind,
          checked, longestPause(rig));
    QVERIFY(figures.corrupted > 0 && figures.dropped > 0);
    QVERIFY(checked > 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(QLatin1Char(' '))));
    // A lost reply leaves the timer running, so the next tick comes one
    // interval later; no pause reaches two.
    QVERIFY2(longestPause(rig) < 2.0 * interval, qPrintable(QString::number(longestPause(rig))));
    QCOMPARE(f.Button1->text(), QStringLiteral("Close"));
  }

 private slots:
  void init() {
    carried.clear();
    figures = {};
    lineParser = ReplyParser{};
    logged = 0;
  }

  // Against a line that drops, corrupts and adds noise: every number the
  // window shows was carried by a frame whose checksum verifies, polling
  // never stalls, and no error is reported.
  void faultyLineShowsOnlyVerifiedValues_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("motorTest");
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("realLine");
    QTest::newRow("monitor, motor test at 20 ms") << 2 << true << 2000 << 20 << false;
    QTest::newRow("monitor at 100 ms") << 2 << false << 300 << 100 << false;
    QTest::newRow("misc at 100 ms") << 1 << false << 500 << 100 << false;
    QTest::newRow("monitor at 100 ms, pseudo-terminal") << 2 << false << 300 << 100 << true;
  }
  void faultyLineShowsOnlyVerifiedValues() {
    QFETCH(int, tab);
    QFETCH(bool, motorTest);
    QFETCH(int, replies);
    QFETCH(int, interval);
    QFETCH(bool, realLine);
    if (realLine)
      faultyLine<SimRig>(tab, motorTest, replies, interval);
    else
      faultyLine<ClockRig>(tab, motorTest, replies, interval);
  }

  // A pulled cable, on the pseudo-terminal: one error box, the closed state;
  // a controller on the same number then works without a restart.
  void unplugAndReplug() {
    SimRig rig;
    TForm1& f = *rig.form;
    f.TabControl1->SetTabIndex(2);
    QVERIFY(rig.WaitForRequests(6));
    rig.sim.Unplug();
    QElapsedTimer t;
    t.start();
    QVERIFY(WaitFor([&] { return f.Button1->text() == QLatin1String("Open"); }, 1000));
    qInfo("closed %lld ms after the line went away", t.elapsed());
    QVERIFY(t.elapsed() < 250);
    QTest::qWait(300);
    QCOMPARE(rig.env.errors.size(), 1);
    QVERIFY(rig.env.errors[0].contains(QStringLiteral("COM9")));
    QVERIFY(!f.AfComPort1->Connected());

    SimController again;
    SimOptions o;
    o.comNumber = SimRig::kCom;
    o.portDir = rig.env.PortDir().toStdString();
    o.profile = 2;
    QVERIFY(again.Start(o));
    f.TabControl1->SetTabIndex(0);
    f.Button1Click();
    QCOMPARE(f.Button1->text(), QStringLiteral("Close"));
    f.Button2Click();
    QVERIFY(WaitFor([&] { return f.RadioGroup1->ItemIndex() == 2 && f.Panel1->isVisibleTo(&f); }, 3000));
    QCOMPARE(rig.env.TakeErrors().size(), 1);
    again.Stop();
  }

  // Settings files that cannot be used: the window still starts.
  void badSettingsFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("asFolder");
    QTest::addColumn<QString>("error");
    QTest::newRow("garbled bytes") << QByteArray("\x00\xFF\x13[[[\n=\x01\x02\n", 12) << false << QString();
    QTest::newRow("garbled value") << QByteArray("[General]\nPort=\x01\x02junk\n") << false << "Invalid data type for 'Port'";
    QTest::newRow("a list, not a number") << QByteArray("[General]\nSpeed=1, 2\n") << false << "Invalid data type for 'Speed'";
    QTest::newRow("a folder, not a file") << QByteArray() << true << QString();
  }
  void badSettingsFiles() {
    QFETCH(QByteArray, content);
    QFETCH(bool, asFolder);
    QFETCH(QString, error);
    TestEnv env;
    if (asFolder) {
      QDir().mkpath(env.SettingsPath());
    } else {
      QFile file(env.SettingsPath());
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    TForm1 f;
    QCOMPARE(env.TakeErrors().join('|'), error);
    QCOMPARE(f.AfComPort1->ComNumber(), 1);
    QCOMPARE(f.Button1->text(), QStringLiteral("Open"));
  }
};

TRIMDECK_TEST_MAIN(TestReliability)
#include "test_reliability.moc"
