// The monitor page and the motor test.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/MaskEdit.h"
#include "platform/widgets/ProgressBar.h"
#include "platform/widgets/TrackBar.h"
#include "tests/fixtures/SimRig.h"
#include "tests/fixtures/FormRig.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

using Pair = QPair<int, int>;   // a motor-test request: (motor, value)

namespace {

std::vector<std::uint8_t> words(const QList<int>& values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(std::uint8_t(v & 0xFF)), out.push_back(std::uint8_t(v >> 8));
  return out;
}

// Motor-test requests in what the tool wrote; anything else fails the parse.
QList<Pair> motorTests(QByteArray bytes, bool* ok) {
  QList<Pair> out;
  *ok = true;
  while (!bytes.isEmpty()) {
    if (bytes.size() < 11 || !bytes.startsWith(QByteArray("$K<\x05\xD6\xA5\x5A", 7))) {
      *ok = false;
      return out;
    }
    out << Pair(std::uint8_t(bytes[7]), std::uint8_t(bytes[8]) | (std::uint8_t(bytes[9]) << 8));
    if (RequestFrame(214, {0xA5, 0x5A, std::uint8_t(bytes[7]), std::uint8_t(bytes[8]), std::uint8_t(bytes[9])}) != bytes.left(11))
      *ok = false;
    bytes.remove(0, 11);
  }
  return out;
}

// The widgets of a window that receive paint events, by name.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget& window) {
    window.installEventFilter(this);
    for (QWidget* w : window.findChildren<QWidget*>()) w->installEventFilter(this);
  }
  QStringList Take() {
    QStringList out = m_painted;
    out.sort();
    m_painted.clear();
    return out;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) m_painted << watched->objectName();
    return false;
  }

 private:
  QStringList m_painted;
};

}  // namespace

class TestMonitor : public TestSuite {
  Q_OBJECT
 private slots:
  void pageLayout() {
    TestEnv env;
    TForm1 f;
    QCOMPARE(f.RcVal[1]->text(), QStringLiteral("1500"));
    QCOMPARE(f.MotorVal[8]->text(), QStringLiteral("1000"));
    QCOMPARE(f.RcBar[14]->geometry(), QRect(27, 217, 65, 12));
    QCOMPARE(f.ServoVal[8]->geometry(), QRect(316, 120, 24, 13));
    QCOMPARE(f.findChild<QLabel*>(QStringLiteral("RcBarCaption14"))->text(), QStringLiteral("Au10"));
    QCOMPARE(f.findChild<QLabel*>(QStringLiteral("RcBarCaption14"))->x(), 1);
    QCOMPARE(f.GyroBar->orientation(), Qt::Vertical);
    QCOMPARE(f.ComboBox[10]->Text(), QStringLiteral("None"));
    QVERIFY(!f.ComboBox[10]->isEnabled() && !f.TrackBar1->isEnabled());
    QCOMPARE(f.ComboBox[10]->nextInFocusChain(), static_cast<QWidget*>(f.CheckBox[17]));
    QCOMPARE(f.CheckBox[17]->nextInFocusChain(), static_cast<QWidget*>(f.TrackBar1));
    QVERIFY(f.CheckBox[17]->toolTip().contains(QStringLiteral("propellers")));
    // The bars' ranges after start-up.
    QCOMPARE(QList<int>({f.RcBar[3]->Min(), f.RcBar[3]->Max(), f.RcBar[3]->Position()}), QList<int>({900, 2100, 1500}));
    QCOMPARE(QList<int>({f.MotorBar[2]->Min(), f.MotorBar[2]->Max(), f.MotorBar[2]->Position()}), QList<int>({1000, 2000, 1000}));
    QCOMPARE(QList<int>({f.ServoBar[5]->Min(), f.ServoBar[5]->Max(), f.ServoBar[5]->Position()}), QList<int>({1000, 2000, 1000}));
    QCOMPARE(QList<int>({f.AccBar->Min(), f.AccBar->Max()}), QList<int>({0, 100}));
  }

  void valueRows_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("i");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("barAt");
    QTest::newRow("motor 1500") << 104 << QByteArray("\xDC\x05", 2) << "Motor" << 1 << "1500" << 1500;
    QTest::newRow("motor zero is OFF at the minimum") << 104 << QByteArray(16, 0) << "Motor" << 1 << "OFF" << 1000;
    QTest::newRow("rc 2200 above the bar") << 105 << QByteArray("\x98\x08", 2) << "Rc" << 1 << "2200" << 2100;
    QTest::newRow("rc 800 below the bar") << 105 << QByteArray("\x20\x03", 2) << "Rc" << 1 << "800" << 900;
    QTest::newRow("servo 0xFFFF is unsigned") << 103 << QByteArray("\xFF\xFF", 2) << "Servo" << 1 << "65535" << 2000;
    QTest::newRow("short rc reply leaves the rest OFF") << 105 << QByteArray(16, 0x05) << "Rc" << 9 << "OFF" << 900;
    QTest::newRow("short rc reply, channel 8 carried") << 105 << QByteArray(16, 0x05) << "Rc" << 8 << "1285" << 1285;
  }
  void valueRows() {
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QString, row);
    QFETCH(int, i);
    QFETCH(QString, text);
    QFETCH(int, barAt);
    TestEnv env;
    TForm1 f;
    DeliverReply(f, std::uint8_t(command), std::vector<std::uint8_t>(payload.begin(), payload.end()));
    QCOMPARE(f.findChild<QLabel*>(row + QStringLiteral("Val%1").arg(i))->text(), text);
    QCOMPARE(f.findChild<TProgressBar*>(row + QStringLiteral("Bar%1").arg(i))->Position(), barAt);
  }

  // A reply repaints what it changed and nothing else: a label keeping its
  // text and a bar whose fill moves no pixel cost nothing, and the page
  // behind a changed label or bar is not painted again.
  void repliesRepaintOnlyWhatChanged() {
    TestEnv env;
    TForm1 f;
    f.show();
    f.Panel3->show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QList<int> motors{1000, 1200, 1400, 1500, 1600, 1700, 1800, 2000};
    auto apply = [&] {
      DeliverReply(f, cmdMotorOutputs, words(motors));
      f.Timer1->SetEnabled(false);
      QTest::qWait(30);
    };
    apply();
    PaintLog log(f);
    apply();
    QCOMPARE(log.Take(), QStringList());
    motors[2] += 1;   // a 63-pixel fill over 1000 us moves a pixel every 16 us
    apply();
    QCOMPARE(log.Take(), QStringList{QStringLiteral("MotorVal3")});
    motors[4] = 1800;
    apply();
    QCOMPARE(log.Take(), (QStringList{QStringLiteral("MotorBar5"), QStringLiteral("MotorVal5")}));
    // The noise levels stand in the motor-test group box: it is not painted again.
    DeliverReply(f, cmdRawSensors, words({0, 0, 0, 100, 60}));   // gyro 100 and 60: shows 10
    f.Timer1->SetEnabled(false);
    QTest::qWait(30);
    QCOMPARE(f.GyroVal->text(), QStringLiteral("10"));
    QCOMPARE(log.Take(), (QStringList{QStringLiteral("GyroBar"), QStringLiteral("GyroVal")}));
  }

  // A row the poll cycle does not keep up to date shows greyed, caption,
  // value and bar, and keeps its value: all rows while the port is closed,
  // the RC and servo rows while the motor test polls sensors and motors, the
  // noise levels outside the motor test.
  void rowsGreyWhileNotKeptCurrent_data() {
    QTest::addColumn<QString>("steps");   // after one reply of each kind
    QTest::addColumn<QString>("live");    // rc motor servo noise, 1 live
    QTest::newRow("never opened") << "" << "0000";
    QTest::newRow("open") << "open" << "1110";
    QTest::newRow("open, motor test") << "open test" << "0101";
    QTest::newRow("open, motor test ended") << "open test untest" << "1110";
    QTest::newRow("closed") << "open close" << "0000";
    QTest::newRow("closed during the motor test") << "open test close" << "0000";
    QTest::newRow("motor test on a closed port") << "test" << "0000";
    QTest::newRow("device lost") << "open lose" << "0000";
  }
  void rowsGreyWhileNotKeptCurrent() {
    QFETCH(QString, steps);
    QFETCH(QString, live);
    FormRig b(FormRig::Closed);
    TForm1& f = b.f;
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (step == QLatin1String("open")) {
        f.Button1Click();
        f.Timer1->SetEnabled(false);
        DeliverReply(f, cmdMotorOutputs, words({1396, 1200}));
        DeliverReply(f, cmdRcChannels, words({1700}));
        f.Timer1->SetEnabled(false);
      }
      if (step == QLatin1String("test")) f.CheckBox[17]->setChecked(true);
      if (step == QLatin1String("untest")) f.CheckBox[17]->setChecked(false);
      if (step == QLatin1String("close")) f.Button1Click();
      if (step == QLatin1String("lose")) {
        b.pty.CloseMaster();
        QVERIFY(WaitFor([&] { return !f.AfComPort1->Connected(); }, 1000));
        QCOMPARE(b.env.TakeErrors().size(), 1);
      }
    }
    auto rowLive = [&](const QString& column, QLabel* value, TProgressBar* bar) {
      auto* caption = f.findChild<QLabel*>(column + QStringLiteral("BarCaption1"));
      const bool on = value->isEnabled();
      if (caption->isEnabled() != on || bar->Live() != on) return QStringLiteral("?");
      return QString(QLatin1Char(on ? '1' : '0'));
    };
    QString shown = rowLive(QStringLiteral("Rc"), f.RcVal[1], f.RcBar[1]) +
                    rowLive(QStringLiteral("Motor"), f.MotorVal[8], f.MotorBar[8]) +
                    rowLive(QStringLiteral("Servo"), f.ServoVal[4], f.ServoBar[4]);
    shown += f.GyroVal->isEnabled() == f.GyroBar->Live() && f.AccVal->isEnabled() == f.AccBar->Live()
                 ? QString(QLatin1Char(f.GyroVal->isEnabled() ? '1' : '0'))
                 : QStringLiteral("?");
    QCOMPARE(shown, live);
    // Every row of a column alike.
    for (int r = 1; r <= 14; ++r) QCOMPARE(f.RcVal[r]->isEnabled(), live[0] == QLatin1Char('1'));
    for (int r = 1; r <= 8; ++r) QCOMPARE(f.MotorBar[r]->Live(), live[1] == QLatin1Char('1'));
    // Greyed, the values stay as the last replies left them.
    if (steps.startsWith(QLatin1String("open"))) {
      QCOMPARE(f.MotorVal[1]->text(), QStringLiteral("1396"));
      QCOMPARE(f.MotorBar[1]->Position(), 1396);
      QCOMPARE(f.RcVal[1]->text(), QStringLiteral("1700"));
      QCOMPARE(f.RcBar[1]->Position(), 1700);
    }
  }

  // Greying is one change of state: each greyed label and bar repaints once,
  // and greying again repaints nothing.
  void greyingRepaintsOnce() {
    FormRig b(FormRig::Closed);
    TForm1& f = b.f;
    f.Button1Click();
    f.Timer1->SetEnabled(false);
    f.show();
    f.Panel3->show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QTest::qWait(30);
    PaintLog log(f);
    f.Button1Click();   // Close
    QTest::qWait(30);
    const QStringList painted = log.Take();
    for (const QString& name : {QStringLiteral("RcVal3"), QStringLiteral("RcBar3"), QStringLiteral("RcBarCaption3"),
                                QStringLiteral("MotorBar8"), QStringLiteral("ServoVal1"), QStringLiteral("GyroVal")})
      QCOMPARE(painted.count(name), name == QLatin1String("GyroVal") ? 0 : 1);   // the noise was grey already
    // Behind the captions the page repaints once, in one region; the value
    // labels keep what they took of it.
    QVERIFY2(painted.count(QStringLiteral("Panel3")) <= 1, qPrintable(painted.join(' ')));
    f.ShowMonitorLiveness();
    QTest::qWait(30);
    QCOMPARE(log.Take(), QStringList());
  }

  // A greyed motor bar still picks its motor for the test when clicked.
  void greyedMotorBarStillTakesClicks() {
    TestEnv env;
    TForm1 f;
    f.show();
    f.Panel3->show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.CheckBox[17]->setChecked(true);
    QVERIFY(!f.MotorBar[5]->Live());
    QTest::mouseClick(f.MotorBar[5], Qt::LeftButton);
    QCOMPARE(f.ComboBox[10]->ItemIndex(), 4);
  }

  void widenedServoBarUsesItsRange() {
    TestEnv env;
    TForm1 f;
    f.ServoBar[2]->SetMax(2200);
    f.ServoBar[2]->SetMin(900);
    DeliverReply(f, 103, words({1500, 950}));
    QCOMPARE(f.ServoVal[2]->text(), QStringLiteral("950"));
    QCOMPARE(f.ServoBar[2]->Position(), 950);
  }

  // Bars whose ranges were never set (the settings step failed) show any value
  // above 100 as full, while the labels show the numbers.
  void barsWithoutStartupRanges() {
    TestEnv env;
    env.WriteSettings(QStringLiteral("[General]\nPort=x\n"));
    TForm1 f;
    QCOMPARE(env.TakeErrors(), QStringList{QStringLiteral("Invalid data type for 'Port'")});
    QCOMPARE(f.MotorBar[1]->Max(), 100);
    DeliverReply(f, 104, words({1500}));
    QCOMPARE(f.MotorVal[1]->text(), QStringLiteral("1500"));
    QCOMPARE(f.MotorBar[1]->Position(), 100);
  }

  void noiseLevels_data() {
    QTest::addColumn<QList<int>>("acc");      // the two readings, every reply
    QTest::addColumn<QList<int>>("gyro");
    QTest::addColumn<QList<int>>("accShown");
    QTest::addColumn<QList<int>>("gyroShown");
    QTest::newRow("gyro 30 and -20") << QList<int>{0, 0} << QList<int>{30, -20} << QList<int>{0, 0, 0, 0, 0}
                                     << QList<int>{3, 6, 8, 11, 13};
    QTest::newRow("first reply against zero readings") << QList<int>{100, -60} << QList<int>{0, 0}
                                                       << QList<int>{0, 0} << QList<int>{0, 0};
  }
  void noiseLevels() {
    QFETCH(QList<int>, acc);
    QFETCH(QList<int>, gyro);
    QFETCH(QList<int>, accShown);
    QFETCH(QList<int>, gyroShown);
    TestEnv env;
    TForm1 f;
    for (int n = 0; n < accShown.size(); ++n) {
      // Bytes 4-5 and from 10 on carry junk: they must change nothing.
      DeliverReply(f, 102, words({acc[0], acc[1], 0x7777, gyro[0], gyro[1], 0x5555, 0x1234}));
      QCOMPARE(f.AccVal->text().toInt(), accShown[n]);
      QCOMPARE(f.GyroVal->text().toInt(), gyroShown[n]);
      QCOMPARE(f.AccBar->Position(), std::min(accShown[n], 100));
    }
  }

  // A display above 100 shows its number while the bar stays full.
  void noiseAboveTheBarRange() {
    TestEnv env;
    TForm1 f;
    f.Noise.GyroNoise = 2400;   // settled at a magnitude of 150
    DeliverReply(f, 102, words({0, 0, 0, 150, 0}));
    QCOMPARE(f.GyroVal->text(), QStringLiteral("150"));
    QCOMPARE(f.GyroBar->Position(), 100);
    QCOMPARE(f.Noise.GyroNoise, 2400);
  }

  void noiseFilterSettles() {
    NoiseFilter nf;
    std::uint8_t p[12] = {};
    // Gyro 30 and -20 settle at 50 (accumulator 800).
    p[6] = 30, p[8] = std::uint8_t(-20), p[9] = 0xFF;
    NoiseFilter::Shown s{};
    for (int i = 0; i < 400; ++i) s = nf.Apply(p);
    QCOMPARE(s.gyro, 50);
    QCOMPARE(nf.GyroNoise, 800);
    // Accelerometer change sums of 512 every reply: 1, 1, 2, 3, 4 ... settles at 64.
    NoiseFilter acc;
    std::uint8_t q[12] = {};
    QList<int> shown;
    for (int i = 0; i < 600; ++i) {
      const std::int16_t a = (i % 2) ? 0 : 256;   // two readings each moving by 256
      q[0] = q[2] = std::uint8_t(a & 0xFF), q[1] = q[3] = std::uint8_t(a >> 8);
      const auto r = acc.Apply(q);
      if (shown.size() < 5) shown << r.acc;
      s = r;
    }
    QCOMPARE(shown, (QList<int>{1, 1, 2, 3, 4}));
    QCOMPARE(s.acc, 64);
    // The same readings again: s = 0 and AccNoise decays by 1/64 only.
    NoiseFilter first;
    std::uint8_t r[12] = {100, 0, 0xC4, 0xFF};
    first.Apply(r);
    QCOMPARE(first.AccNoise, 160);
    first.Apply(r);
    QCOMPARE(first.AccNoise, 158);
  }

  // The motor test: a starting state, one action, the requests written in order.
  void motorTest_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("motor");       // selected entry + 1, 0 for none
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("maxThrottle");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<Pair>>("sent");
    QTest::addColumn<int>("motorAfter");
    QTest::addColumn<int>("sliderAfter");

    QTest::newRow("tick Enable") << false << 0 << 1000 << 2000 << true << "tick" << QList<Pair>{} << 0 << 1000;
    QTest::newRow("slide without a motor") << true << 0 << 1000 << 2000 << true << "slide 1500" << QList<Pair>{} << 0 << 1500;
    QTest::newRow("pick motor 3 at 1000") << true << 0 << 1000 << 2000 << true << "pick 3" << QList<Pair>{{3, 1000}} << 3 << 1000;
    QTest::newRow("pick motor 3 at 1400") << true << 1 << 1400 << 2000 << true << "pick 3"
                                          << QList<Pair>{{3, 1000}, {3, 1000}} << 3 << 1000;
    QTest::newRow("slide motor 2 to 1500") << true << 2 << 1000 << 2000 << true << "slide 1500" << QList<Pair>{{2, 1500}} << 2 << 1500;
    QTest::newRow("limit 1500, slide to 1800") << true << 2 << 1000 << 1500 << true << "slide 1800"
                                               << QList<Pair>{{2, 1500}, {2, 1500}} << 2 << 1500;
    QTest::newRow("limit 0 keeps 1000") << true << 2 << 1000 << 0 << true << "slide 1300"
                                        << QList<Pair>{{2, 1000}, {2, 1000}} << 2 << 1000;
    QTest::newRow("limit 32768 does not limit") << true << 2 << 1000 << 32768 << true << "slide 1999" << QList<Pair>{{2, 1999}} << 2 << 1999;
    QTest::newRow("bar 5, Enable clear") << false << 0 << 1000 << 2000 << true << "bar 5" << QList<Pair>{} << 0 << 1000;
    QTest::newRow("bar 5 at 1000") << true << 0 << 1000 << 2000 << true << "bar 5" << QList<Pair>{} << 5 << 1000;
    QTest::newRow("bar 5 at 1300") << true << 0 << 1300 << 2000 << true << "bar 5" << QList<Pair>{{5, 1000}} << 5 << 1000;
    QTest::newRow("bar of the selected motor at 1700") << true << 4 << 1700 << 2000 << true << "bar 4" << QList<Pair>{{4, 1000}} << 4 << 1000;
    QTest::newRow("switch motor 2 at 1500 to 6") << true << 2 << 1500 << 2000 << true << "bar 6" << QList<Pair>{{6, 1000}} << 6 << 1000;
    QTest::newRow("clear Enable, motor 4 at 1600") << true << 4 << 1600 << 2000 << true << "untick"
                                                   << QList<Pair>{{4, 1000}, {0, 0}} << 0 << 1000;
    QTest::newRow("clear Enable, no motor") << true << 0 << 1000 << 2000 << true << "untick" << QList<Pair>{{0, 0}} << 0 << 1000;
    QTest::newRow("clear Enable, port closed") << true << 4 << 1600 << 2000 << false << "untick" << QList<Pair>{} << 0 << 1000;
    QTest::newRow("pick with the port closed") << true << 0 << 1400 << 2000 << false << "pick 2" << QList<Pair>{} << 2 << 1000;
  }
  void motorTest() {
    QFETCH(bool, enabled);
    QFETCH(int, motor);
    QFETCH(int, slider);
    QFETCH(int, maxThrottle);
    QFETCH(bool, portOpen);
    QFETCH(QString, action);
    QFETCH(QList<Pair>, sent);
    QFETCH(int, motorAfter);
    QFETCH(int, sliderAfter);
    FormRig b(FormRig::Closed);
    // The starting state, reached with the port closed so nothing is written.
    b.f.CheckBox[17]->setChecked(enabled);
    b.f.ComboBox[10]->SetItemIndex(motor - 1);
    b.f.TrackBar1->SetPosition(slider);
    b.f.MaxThrottle = std::uint16_t(maxThrottle);
    if (portOpen) b.f.AfComPort1->Open();   // the poll timer stays off

    const QStringList a = action.split(QLatin1Char(' '));
    const int arg = a.size() > 1 ? a[1].toInt() : 0;
    if (a[0] == QLatin1String("tick") || a[0] == QLatin1String("untick")) {
      b.f.CheckBox[17]->click();
    } else if (a[0] == QLatin1String("slide")) {
      b.f.TrackBar1->setSliderPosition(arg);   // as a drag does
    } else if (a[0] == QLatin1String("pick")) {
      b.f.ComboBox[10]->setCurrentIndex(arg - 1);
      emit b.f.ComboBox[10]->activated(arg - 1);
    } else if (a[0] == QLatin1String("bar")) {
      QTest::mouseClick(b.f.MotorBar[arg], Qt::RightButton);
    }

    bool ok = false;
    QCOMPARE(motorTests(b.pty.ReadQuiet(60), &ok), sent);
    QVERIFY(ok);
    QCOMPARE(b.f.ComboBox[10]->ItemIndex() + 1, motorAfter);
    QCOMPARE(b.f.TrackBar1->Position(), sliderAfter);
    QCOMPARE(b.f.Label[44]->text(), QString::number(sliderAfter));
    const bool on = b.f.CheckBox[17]->isChecked();
    QCOMPARE(b.f.ComboBox[10]->isEnabled(), on);
    QCOMPARE(b.f.TrackBar1->isEnabled(), on);
    if (motorAfter == 0) QCOMPARE(b.f.ComboBox[10]->Text(), QStringLiteral("None"));
  }

  // Letting go of the line stops a running motor test first, as clearing
  // "Enable" does, and every frame of it reaches the device before the port
  // closes. Leaving the tab lets the test run on.
  void closingStopsTheMotorTest_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("motor");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<Pair>>("sent");
    QTest::addColumn<bool>("enabledAfter");
    for (const char* action : {"Close", "close window"}) {
      const QByteArray a(action);
      QTest::addRow("%s, test disabled", action) << false << 0 << 1000 << QString(a) << QList<Pair>{} << false;
      QTest::addRow("%s, no motor", action) << true << 0 << 1400 << QString(a) << QList<Pair>{{0, 0}} << false;
      QTest::addRow("%s, motor 3 at 1000", action) << true << 3 << 1000 << QString(a) << QList<Pair>{{0, 0}} << false;
      QTest::addRow("%s, motor 3 at 1625", action) << true << 3 << 1625 << QString(a)
                                                    << QList<Pair>{{3, 1000}, {0, 0}} << false;
    }
    QTest::newRow("leave the tab, motor 3 at 1625") << true << 3 << 1625 << "leave tab" << QList<Pair>{} << true;
  }
  void closingStopsTheMotorTest() {
    QFETCH(bool, enabled);
    QFETCH(int, motor);
    QFETCH(int, slider);
    QFETCH(QString, action);
    QFETCH(QList<Pair>, sent);
    QFETCH(bool, enabledAfter);
    FormRig b(FormRig::Closed);
    b.f.TabControl1->SetTabIndex(2);
    b.f.CheckBox[17]->setChecked(enabled);
    b.f.ComboBox[10]->SetItemIndex(motor - 1);
    b.f.TrackBar1->SetPosition(slider);
    b.f.Button1Click();
    b.f.Timer1->SetEnabled(false);   // no polls between the frames under test
    QVERIFY(b.pty.ReadQuiet(60).isEmpty());

    if (action == QLatin1String("Close")) {
      b.f.Button1Click();
    } else if (action == QLatin1String("close window")) {
      b.f.show();
      QVERIFY(b.f.close());
    } else {
      b.f.TabControl1->SetTabIndex(0);
    }
    // Everything was written while the port was open; read at the far end.
    QCOMPARE(b.f.AfComPort1->Connected(), action == QLatin1String("leave tab"));
    bool ok = false;
    QCOMPARE(motorTests(b.pty.ReadQuiet(60), &ok), sent);
    QVERIFY(ok);
    QCOMPARE(b.f.CheckBox[17]->isChecked(), enabledAfter);
    QCOMPARE(b.f.TrackBar1->Position(), enabledAfter ? slider : 1000);
    QCOMPARE(b.f.ComboBox[10]->ItemIndex() + 1, enabledAfter ? motor : 0);
    if (!enabledAfter) QCOMPARE(b.f.ComboBox[10]->Text(), QStringLiteral("None"));
  }

  // Escape anywhere in the window stops a running motor test as clearing
  // "Enable" does, and still does what it does where it is pressed: a masked
  // field abandons the typing, an open list closes.
  void escapeStopsTheMotorTest_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QList<Pair>>("sent");
    const QList<Pair> stop{{3, 1000}, {0, 0}};
    QTest::newRow("slider") << "slider" << true << stop;
    QTest::newRow("Enable box") << "enable" << true << stop;
    QTest::newRow("open motor list") << "motor list" << true << stop;
    QTest::newRow("Close button") << "close" << true << stop;
    QTest::newRow("tabs") << "tabs" << true << stop;
    QTest::newRow("typing in a masked field of the misc page") << "mask" << true << stop;
    QTest::newRow("port closed") << "slider" << false << QList<Pair>{};
  }
  void escapeStopsTheMotorTest() {
    QFETCH(QString, where);
    QFETCH(bool, portOpen);
    QFETCH(QList<Pair>, sent);
    FormRig b(FormRig::Closed);
    b.f.show();
    QVERIFY(QTest::qWaitForWindowActive(&b.f));
    b.f.Button1Click();
    b.f.TabControl1->SetTabIndex(TForm1::kMiscTab);
    DeliverReply(b.f, cmdMiscConf, {0x20, 0x03, 0x4C, 0x04, 0xD0, 0x07, 0x1E, 0x00, 0x6C, 0x04, 0x05,
                                    0x00, 0x40, 0xE2, 0x01, 0x00, 0xF6, 0xFF, 0x83, 0x69, 0x64, 0x5A});
    QCOMPARE(int(b.f.MiscConfLoaded), 1);
    b.f.TabControl1->SetTabIndex(TForm1::kMonitorTab);
    QTest::mouseClick(b.f.CheckBox[17], Qt::LeftButton);
    b.f.ComboBox[10]->setCurrentIndex(2);
    emit b.f.ComboBox[10]->activated(2);
    b.f.TrackBar1->setSliderPosition(1625);
    b.f.Timer1->SetEnabled(false);   // no polls between the frames under test
    b.pty.ReadQuiet(60);
    if (!portOpen) {
      b.f.Button1Click();
      b.pty.ReadQuiet(60);
      b.f.CheckBox[17]->setChecked(true);   // as the test left it
      b.f.TrackBar1->SetPosition(1625);
    }

    QWidget* target = nullptr;
    if (where == QLatin1String("slider")) target = b.f.TrackBar1;
    if (where == QLatin1String("enable")) target = b.f.CheckBox[17];
    if (where == QLatin1String("close")) target = b.f.Button1;
    if (where == QLatin1String("tabs")) target = b.f.TabControl1->Tabs();
    if (where == QLatin1String("motor list")) {
      b.f.ComboBox[10]->showPopup();
      QVERIFY(WaitFor([&] { return b.f.ComboBox[10]->view()->isVisible(); }));
      target = b.f.ComboBox[10]->view();
    }
    if (where == QLatin1String("mask")) {
      b.f.TabControl1->SetTabIndex(TForm1::kMiscTab);
      target = b.f.MaskEdit[2];
      target->setFocus();
      QTest::keyClick(target, Qt::Key_Home);
      QTest::keyClicks(target, QStringLiteral("9"));
      QCOMPARE(b.f.MaskEdit[2]->text(), QStringLiteral("90.5"));
    }
    if (target != b.f.ComboBox[10]->view()) target->setFocus();
    QTest::keyClick(target, Qt::Key_Escape);

    bool ok = false;
    QCOMPARE(motorTests(b.pty.ReadQuiet(60), &ok), sent);
    QVERIFY(ok);
    QCOMPARE(b.f.CheckBox[17]->isChecked(), !portOpen);
    if (portOpen) {
      QVERIFY(!b.f.ComboBox[10]->isEnabled() && !b.f.TrackBar1->isEnabled());
      QCOMPARE(b.f.TrackBar1->Position(), 1000);
    }
    if (where == QLatin1String("mask")) QCOMPARE(b.f.MaskEdit[2]->text(), QStringLiteral("10.5"));
    if (where == QLatin1String("motor list")) QVERIFY(WaitFor([&] { return !b.f.ComboBox[10]->view()->isVisible(); }));
  }

  // A lost device cannot be written to: the motor test only returns to its
  // disabled state, so that reopening never resumes a speed.
  void deviceLostWithAMotorRunning() {
    FormRig b(FormRig::Closed);
    b.f.Button1Click();
    b.f.TabControl1->SetTabIndex(2);
    b.f.CheckBox[17]->click();
    b.f.ComboBox[10]->setCurrentIndex(2);
    emit b.f.ComboBox[10]->activated(2);
    b.f.TrackBar1->setSliderPosition(1625);
    QVERIFY(b.pty.Read(11).size() >= 11);
    b.pty.CloseMaster();
    QVERIFY(WaitFor([&] { return !b.f.AfComPort1->Connected(); }, 1000));
    QCOMPARE(b.env.TakeErrors().size(), 1);
    QVERIFY(!b.f.CheckBox[17]->isChecked());
    QVERIFY(!b.f.ComboBox[10]->isEnabled() && !b.f.TrackBar1->isEnabled());
    QCOMPARE(b.f.ComboBox[10]->Text(), QStringLiteral("None"));
    QCOMPARE(b.f.TrackBar1->Position(), 1000);
    QCOMPARE(b.f.Label[44]->text(), QStringLiteral("1000"));
  }

  void motorTestPayloadBytes() {
    FormRig b(FormRig::Closed);
    b.f.CheckBox[17]->setChecked(true);
    b.f.ComboBox[10]->SetItemIndex(1);
    b.f.AfComPort1->Open();
    b.f.TrackBar1->SetPosition(1500);
    const QByteArray out = b.pty.ReadQuiet(60);
    QCOMPARE(out.mid(5, 5).toHex(' '), QByteArray("a5 5a 02 dc 05"));
  }

  // End to end: the page fills from the controller's live data, and the motor
  // test spins the chosen motor there and stops it.
  void liveMonitorAndMotorTest() {
    SimRig rig;
    TForm1& f = *rig.form;
    f.TabControl1->SetTabIndex(2);
    QVERIFY(!f.Panel3->isHidden());
    QVERIFY(WaitFor([&] { return f.RcVal[1]->text() != QLatin1String("1500") && f.ServoVal[1]->text() != QLatin1String("1000"); }, 3000));
    const QString rc = f.RcVal[1]->text();
    QVERIFY(WaitFor([&] { return f.RcVal[1]->text() != rc; }, 3000));   // it moves

    f.CheckBox[17]->click();
    f.ComboBox[10]->setCurrentIndex(2);
    emit f.ComboBox[10]->activated(2);
    f.TrackBar1->setSliderPosition(1600);
    QVERIFY(WaitFor([&] { return rig.sim.Motors()[2] == 1600; }));
    QVERIFY(WaitFor([&] { return f.MotorVal[3]->text() == QLatin1String("1600"); }));
    QCOMPARE(f.Timer1->Interval(), 20);
    QVERIFY(WaitFor([&] { return f.GyroVal->text().toInt() > 0; }));
    f.CheckBox[17]->click();
    QVERIFY(WaitFor([&] { return rig.sim.Motors()[2] == 1000; }));
    QVERIFY(WaitFor([&] {
      for (const auto& r : rig.sim.Requests())
        if (r.frame.size() == 11 && r.frame[4] == 214 && r.frame[7] == 0 && r.frame[8] == 0 && r.frame[9] == 0) return true;
      return false;
    }));
  }
};

TRIMDECK_TEST_MAIN(TestMonitor)
#include "test_monitor.moc"
