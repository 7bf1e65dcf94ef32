// Reply dispatch, the poll cycle, reading the configuration, profiles and the
// EEPROM write. Most cases run on a clock the test drives, against the
// simulated controller's engine (ClockRig) or a bare in-memory line
// (LineRig). One run of each path stays on a real pseudo-terminal as the
// proof that the real line carries it (the poll cycle, the profile switch,
// the EEPROM write), with the cases that only the real port can show.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "proto/LittleEndian.h"
#include "proto/MiscImage.h"
#include "proto/Replies.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/MaskEdit.h"
#include "platform/widgets/RadioGroup.h"
#include "tests/fixtures/FormRig.h"
#include "tests/fixtures/ClockRig.h"
#include "tests/fixtures/Keys.h"
#include "tests/fixtures/LineRig.h"
#include "tests/fixtures/SimRig.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

namespace {

// Reads the configuration as " Read Config" does and shows the window on
// page `tab`, ready for the user's typing; false when the read did not go out.
bool ReadAndShowPage(ClockRig& rig, int tab) {
  TForm1& f = *rig.form;
  f.Button2Click();
  if (!rig.WaitForRequests(3)) return false;
  rig.Settle();
  f.TabControl1->SetTabIndex(tab);
  f.show();
  return QTest::qWaitForWindowExposed(&f);
}

}  // namespace

class TestDispatch : public TestSuite {
  Q_OBJECT
 private slots:
  // The first read after start against a controller on its second profile.
  void firstReadSelectsProfileAndReadsAgain() {
    ClockRig rig(1);
    rig.form->Button2Click();
    QVERIFY(rig.form->Button3->isEnabled());   // at once, before any reply
    QVERIFY(rig.WaitForRequests(7));
    rig.Settle();
    QCOMPARE(rig.Commands(), (QList<int>{101, 120, 114, 210, 101, 120, 114}));
    const auto req = rig.sim.Requests();
    QCOMPARE(req[3].frame, (std::vector<std::uint8_t>{0x24, 0x4B, 0x3C, 0x01, 0xD2, 0x01, 0xD2}));
    // On the test's clock the controller sees the whole 50 ms pause.
    QVERIFY2(req[4].usec - req[3].usec >= 50000, qPrintable(QString::number(req[4].usec - req[3].usec)));
    QCOMPARE(rig.form->RadioGroup1->ItemIndex(), 1);
    QVERIFY(rig.form->RadioGroup1->isEnabled());
    QCOMPARE(rig.sim.ActiveProfile(), 1);
    // The second status reply matches the selection: nothing more is sent.
    rig.Wait(300);
    QCOMPARE(rig.sim.Requests().size(), std::size_t(7));

    // A later read against the same profile sends the read sequence only.
    rig.sim.ClearLog();
    rig.form->Button2Click();
    QVERIFY(rig.WaitForRequests(3));
    rig.Settle(300);
    QCOMPARE(rig.Commands(), (QList<int>{101, 120, 114}));
  }

  // The profile request is on the line before the window pauses for the
  // controller to switch: it reaches the controller at least 45 ms before
  // the read sequence that follows the 50 ms pause, also on a slow line.
  // (The real port's writing is the point: on the pseudo-terminal, in real
  // time. The far end stamps a frame when it reads it; a late read of the
  // profile request shortens the gap it sees, so 5 ms of the pause are spared.)
  void profileRequestGoesOutBeforeThePause_data() {
    QTest::addColumn<int>("lineRate");
    QTest::newRow("unpaced") << 0;
    QTest::newRow("115200 baud") << 115200;
    QTest::newRow("9600 baud") << 9600;
  }
  void profileRequestGoesOutBeforeThePause() {
    QFETCH(int, lineRate);
    SimRig rig(0, true, lineRate);
    {
      const QSignalBlocker quiet(rig.form->RadioGroup1);
      rig.form->RadioGroup1->SetItemIndex(2);
    }
    rig.form->RadioGroup1Click();
    QVERIFY(rig.WaitForRequests(4));
    const auto req = rig.sim.Requests();
    QCOMPARE(rig.Commands().mid(0, 4), (QList<int>{210, 101, 120, 114}));
    const std::int64_t gap = req[1].usec - req[0].usec;
    QVERIFY2(gap >= 45000, qPrintable(QStringLiteral("%1 us between the profile request and the read").arg(gap)));
  }

  void selectionSurvivesReconnect() {
    ClockRig rig(2);
    rig.form->Button2Click();
    QVERIFY(rig.WaitForRequests(7));
    rig.Settle();
    rig.form->Button1Click();
    rig.form->Button1Click();
    QCOMPARE(rig.form->RadioGroup1->ItemIndex(), 2);
    QVERIFY(!rig.form->RadioGroup1->isEnabled());
    QVERIFY(!rig.form->Button3->isEnabled());
    rig.sim.ClearLog();
    rig.form->Button2Click();
    QVERIFY(rig.WaitForRequests(3));
    rig.Settle(300);
    QCOMPARE(rig.Commands(), (QList<int>{101, 120, 114}));
    QVERIFY(rig.form->RadioGroup1->isEnabled());
  }

  void clickingTheSelectedProfileSendsNothing() {
    ClockRig rig(0);
    rig.form->Button2Click();
    QVERIFY(rig.WaitForRequests(7));
    rig.Settle();
    rig.sim.ClearLog();
    rig.form->RadioGroup1->Item(0)->click();   // already selected
    rig.Wait(150);
    QVERIFY(rig.sim.Requests().empty());
    rig.form->RadioGroup1->Item(2)->click();
    QVERIFY(rig.WaitForRequests(4));
    rig.Settle();
    QCOMPARE(rig.Commands(), (QList<int>{210, 101, 120, 114}));
    QCOMPARE(rig.sim.ActiveProfile(), 2);
  }

  // A read that nothing answers within a second says so, naming the port
  // and the rate; nothing is sent again.
  void noReplySaysSo_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<QString>("status");
    QTest::newRow("Read Config") << "read" << -1 << "No reply from COM5 at 115200 baud";
    QTest::newRow("Read Config at 19200") << "read" << 1 << "No reply from COM5 at 19200 baud";
    QTest::newRow("profile switch") << "profile" << 4 << "No reply from COM5 at 115200 baud";
  }
  void noReplySaysSo() {
    QFETCH(QString, action);
    QFETCH(int, baudIndex);
    QFETCH(QString, status);
    LineRig b(LineRig::Closed);   // nobody answers at the other end
    b.f.ComboBox[1]->SetItemIndex(baudIndex);
    b.f.Button1Click();
    b.f.Timer1->SetEnabled(false);
    if (action == QLatin1String("read")) b.f.Button2Click();
    else b.f.RadioGroup1->SetItemIndex(1);
    const QByteArray sent = b.line->TakeWritten();
    // The second is counted from the read sequence, after the profile pause.
    b.clock.Advance(999);
    QVERIFY(b.f.StatusBar1->text() != status);
    b.clock.Advance(1);
    QCOMPARE(b.f.StatusBar1->text(), status);
    b.clock.Advance(3000);
    QCOMPARE(b.line->TakeWritten(), QByteArray());   // no retry
    QCOMPARE(commandsIn(sent).mid(commandsIn(sent).size() - 3), (QList<int>{101, 120, 114}));
    QCOMPARE(b.f.Button1->text(), QStringLiteral("Close"));
    QVERIFY(b.f.Button2->isEnabled());
  }

  void answeredReadSaysNothingMore_data() {
    QTest::addColumn<bool>("profileSwitch");
    QTest::newRow("Read Config") << false;
    QTest::newRow("profile switch") << true;
  }
  void answeredReadSaysNothingMore() {
    QFETCH(bool, profileSwitch);
    ClockRig rig;
    TForm1& f = *rig.form;
    rig.form->Button2Click();
    QVERIFY(rig.WaitForRequests(7));
    rig.Settle();
    f.Timer2Timer();   // an empty status line
    if (profileSwitch) f.RadioGroup1->Item(2)->click();
    else f.Button2Click();
    // Every status text for 1.5 s, the second the reply had and beyond.
    QStringList shown;
    rig.Until([&] {
      if (shown.isEmpty() || shown.last() != f.StatusBar1->text()) shown << f.StatusBar1->text();
      return false;
    }, 1500);
    QVERIFY2(shown.contains(QStringLiteral("Misc Configuration readed...")), qPrintable(shown.join('|')));
    QVERIFY2(!shown.join('|').contains(QStringLiteral("No reply")), qPrintable(shown.join('|')));
  }

  // Closing the port before the second is up ends the wait quietly.
  void closedBeforeTheReplySaysNothing() {
    LineRig b(LineRig::Closed);
    b.f.Button1Click();
    b.f.Button2Click();
    b.f.Button1Click();
    b.f.Timer2->SetEnabled(false);   // the closing text stays unless replaced
    b.clock.Advance(1300);
    QCOMPARE(b.f.StatusBar1->text(), QStringLiteral("Port COM5 Closed..."));
  }

  // On the pseudo-terminal: the EEPROM write over the real line.
  void eepromWriteAndConfirmation() {
    SimRig rig;
    rig.form->Button3Click();
    QCOMPARE(rig.form->StatusBar1->text(), QStringLiteral("Writing to EEPROM..."));
    QVERIFY(rig.WaitForRequests(1));
    QCOMPARE(rig.Requests()[0], (std::vector<std::uint8_t>{0x24, 0x4B, 0x3C, 0x00, 0xFA, 0xFA}));
    QVERIFY(WaitFor([&] { return rig.form->StatusBar1->text() == QLatin1String("EEPROM UPDATED !"); }));
  }

  // A profile byte above 2 counts as the first profile.
  void statusProfileByte_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("byte10");
    QTest::addColumn<QList<int>>("sent");
    QTest::newRow("3, was on profile 2") << 1 << 3 << QList<int>{210, 101, 120, 114};
    QTest::newRow("255, was on profile 3") << 2 << 255 << QList<int>{210, 101, 120, 114};
    QTest::newRow("255, was on profile 1") << 0 << 255 << QList<int>{};
    QTest::newRow("short reply reads 0") << 1 << -1 << QList<int>{210, 101, 120, 114};
  }
  void statusProfileByte() {
    QFETCH(int, selected);
    QFETCH(int, byte10);
    QFETCH(QList<int>, sent);
    LineRig b;
    {
      const QSignalBlocker quiet(b.f.RadioGroup1);
      b.f.RadioGroup1->SetItemIndex(selected);
    }
    std::vector<std::uint8_t> payload;
    if (byte10 >= 0) payload = std::vector<std::uint8_t>(11, 0), payload[10] = std::uint8_t(byte10);
    DeliverReply(b.f, 101, payload);
    QVERIFY(b.f.RadioGroup1->isEnabled());
    QCOMPARE(b.f.RadioGroup1->ItemIndex(), 0);
    const QByteArray out = b.line->TakeWritten();
    QCOMPARE(commandsIn(out), sent);
    if (!sent.isEmpty()) QCOMPARE(out.left(7), RequestFrame(210, {0}));
  }

  // A controller that keeps reporting another profile gets one profile
  // switch per user action (a read or a profile click); the selection still
  // follows every reply.
  void statusRepliesSwitchProfileOncePerAction() {
    LineRig b;
    int moved = 0;
    QObject::connect(b.f.RadioGroup1, &TRadioGroup::Click, [&] { ++moved; });
    // Status replies whose profile byte alternates 1, 0, 1, ...
    auto alternating = [&b](int count) {
      for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> payload(11, 0);
        payload[10] = std::uint8_t(i % 2 == 0 ? 1 : 0);
        DeliverReply(b.f, 101, payload);
      }
    };
    const QList<int> switchAndRead{210, 101, 120, 114};

    b.f.Button2Click();
    QCOMPARE(commandsIn(b.line->TakeWritten()), (QList<int>{101, 120, 114}));
    alternating(600);
    QCOMPARE(moved, 600);
    const QByteArray answered = b.line->TakeWritten();
    QCOMPARE(commandsIn(answered), switchAndRead);
    QCOMPARE(answered.left(7), RequestFrame(210, {1}));
    QCOMPARE(b.f.RadioGroup1->ItemIndex(), 0);

    // The next read is a new action: one switch again.
    b.f.Button2Click();
    QCOMPARE(commandsIn(b.line->TakeWritten()), (QList<int>{101, 120, 114}));
    alternating(4);
    QCOMPARE(moved, 604);
    QCOMPARE(commandsIn(b.line->TakeWritten()), switchAndRead);

    // So is a profile click: its own switch, then one answer to a reply.
    b.f.RadioGroup1->Item(2)->click();
    QCOMPARE(commandsIn(b.line->TakeWritten()), switchAndRead);
    alternating(4);
    QCOMPARE(moved, 609);
    QCOMPARE(commandsIn(b.line->TakeWritten()), switchAndRead);
  }

  // Which requests each tick sends, by tab and motor test.
  void pollsByTab_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("motorTest");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<int>("interval");
    QTest::newRow("servo tab") << 0 << false << QList<int>{} << 100;
    QTest::newRow("servo tab, motor test on") << 0 << true << QList<int>{} << 100;
    QTest::newRow("misc tab, nothing read") << 1 << false << QList<int>{110} << 100;
    QTest::newRow("monitor tab") << 2 << false << QList<int>{103, 105, 104} << 100;
    QTest::newRow("monitor tab, motor test on") << 2 << true << QList<int>{102, 104} << 20;
  }
  void pollsByTab() {
    QFETCH(int, tab);
    QFETCH(bool, motorTest);
    QFETCH(QList<int>, sent);
    QFETCH(int, interval);
    LineRig b;
    b.f.TabControl1->SetTabIndex(tab);
    {
      const QSignalBlocker quiet(b.f.CheckBox[17]);
      b.f.CheckBox[17]->setChecked(motorTest);
    }
    QCOMPARE(commandsIn(b.Tick()), sent);
    QCOMPARE(b.f.Timer1->Interval(), interval);
    QCOMPARE(commandsIn(b.Tick()), sent);
  }

  // Each reply restarts the poll timer, so on a slow line a tick can come
  // while the previous tick's replies are still arriving. That tick sends no
  // polls. Once all are answered, or the line has gone quiet (a lost reply),
  // or three intervals have passed, the next tick polls again.
  void pollsWaitForRepliesStillArriving_data() {
    QTest::addColumn<int>("answered");     // whole replies to the first tick, in order
    QTest::addColumn<int>("waitMs");       // then this long
    QTest::addColumn<bool>("arriving");    // then the first bytes of the next reply
    QTest::addColumn<QList<int>>("sent");  // by the second tick
    QTest::newRow("all answered") << 3 << 0 << false << QList<int>{103, 105, 104};
    QTest::newRow("last reply arriving") << 2 << 0 << true << QList<int>{};
    QTest::newRow("first reply arriving") << 0 << 0 << true << QList<int>{};
    QTest::newRow("line quiet for half an interval") << 2 << 50 << false << QList<int>{};
    QTest::newRow("line quiet for just over half") << 2 << 51 << false << QList<int>{103, 105, 104};
    QTest::newRow("last reply lost, line quiet") << 2 << 60 << false << QList<int>{103, 105, 104};
    QTest::newRow("arriving at three intervals") << 2 << 300 << true << QList<int>{};
    QTest::newRow("arriving just after three intervals") << 2 << 301 << true << QList<int>{103, 105, 104};
    QTest::newRow("arriving after three intervals") << 2 << 310 << true << QList<int>{103, 105, 104};
  }
  void pollsWaitForRepliesStillArriving() {
    QFETCH(int, answered);
    QFETCH(int, waitMs);
    QFETCH(bool, arriving);
    QFETCH(QList<int>, sent);
    LineRig b;
    // Replies restart the timer; here the test alone runs the ticks.
    QObject::disconnect(b.f.Timer1, &TTimer::Timer, &b.f, nullptr);
    b.f.TabControl1->SetTabIndex(2);
    const QList<int> polls{103, 105, 104};
    QCOMPARE(commandsIn(b.Tick()), polls);
    QCOMPARE(b.f.Timer1->Interval(), 100);

    auto reply = [](int command) { return ReplyFrame(std::uint8_t(command), std::vector<std::uint8_t>(command == 105 ? 28 : 16, 0x11)); };
    QByteArray line;
    for (int i = 0; i < answered; ++i) line += reply(polls[i]);
    if (!line.isEmpty()) {
      b.line->Receive(line);
      QLabel* last = answered == 3 ? b.f.MotorVal[1] : b.f.RcVal[1];
      QCOMPARE(last->text(), QStringLiteral("4369"));
    }
    b.clock.Advance(waitMs);
    if (arriving) {
      b.line->Receive(reply(polls[answered]).left(5));
      QVERIFY(b.f.Rx.RxState != 0);
    }
    QCOMPARE(commandsIn(b.Tick()), sent);
  }

  // Live, on the pseudo-terminal: the monitor tab's polls at both intervals
  // against the controller.
  void monitorTabPollsLive() {
    SimRig rig;
    rig.form->TabControl1->SetTabIndex(2);
    QVERIFY(rig.WaitForRequests(9));
    QCOMPARE(rig.Commands().mid(0, 9), (QList<int>{103, 105, 104, 103, 105, 104, 103, 105, 104}));
    rig.form->CheckBox[17]->setChecked(true);
    QVERIFY(WaitFor([&] { return rig.form->Timer1->Interval() == 20; }));
    rig.sim.ClearLog();
    QVERIFY(rig.WaitForRequests(6));
    QCOMPARE(rig.Commands().mid(0, 6), (QList<int>{102, 104, 102, 104, 102, 104}));
  }

  // Edits close together are pushed once, on the third tick after the last,
  // for the page selected when the countdown runs out.
  void pushFollowsCountdownAndTab_data() {
    QTest::addColumn<int>("tabAtEnd");
    QTest::addColumn<QList<int>>("pushed");
    QTest::newRow("servo page") << 0 << QList<int>{212};
    QTest::newRow("switched to misc") << 1 << QList<int>{207, 215};
    QTest::newRow("switched to monitor") << 2 << QList<int>{};
  }
  void pushFollowsCountdownAndTab() {
    QFETCH(int, tabAtEnd);
    QFETCH(QList<int>, pushed);
    LineRig b;
    b.f.ServoConfLoaded = b.f.MiscConfLoaded = 1;
    for (int i = 0; i < 22; ++i) b.f.MiscConf[i] = std::uint8_t(i + 1);
    b.f.ChangeCountdown = 3;   // an edit
    QVERIFY(b.Tick().isEmpty());
    b.f.ChangeCountdown = 3;   // another edit, one tick later
    QVERIFY(b.Tick().isEmpty());
    b.f.ChangeCountdown = 3;
    QVERIFY(b.Tick().isEmpty());
    QVERIFY(b.Tick().isEmpty());
    b.f.TabControl1->SetTabIndex(tabAtEnd);
    const QByteArray out = b.Tick();
    QCOMPARE(commandsIn(out), pushed);
    QCOMPARE(int(b.f.ChangeCountdown), 0);
    if (tabAtEnd == 1) {
      QCOMPARE(out, RequestFrame(207, std::vector<std::uint8_t>(b.f.MiscConf, b.f.MiscConf + 22)) +
                        RequestFrame(215, std::vector<std::uint8_t>(b.f.MiscConf, b.f.MiscConf + 22)));
    }
    if (!pushed.isEmpty()) QCOMPARE(b.f.StatusBar1->text(), QStringLiteral("Changes Sended..."));
    // Polling of the page resumes on the next tick.
    const QList<int> polls = tabAtEnd == 1 ? QList<int>{110} : tabAtEnd == 2 ? QList<int>{103, 105, 104} : QList<int>{};
    QCOMPARE(commandsIn(b.Tick()), polls);
  }

  // Closing keeps the countdown; the first ticks after reopening poll nothing.
  void countdownSurvivesReconnect() {
    LineRig b;
    b.f.TabControl1->SetTabIndex(1);
    b.f.ChangeCountdown = 2;
    b.f.MiscConfLoaded = 1;
    b.f.Button1Click();   // Close
    QVERIFY(!b.f.AfComPort1->Connected());
    QCOMPARE(int(b.f.ChangeCountdown), 2);
    QCOMPARE(int(b.f.MiscConfLoaded), 0);
    b.f.AfComPort1->Open();
    QVERIFY(b.Tick().isEmpty());
    QVERIFY(b.Tick().isEmpty());   // countdown ends without the page read: nothing pushed
    QCOMPARE(commandsIn(b.Tick()), QList<int>{110});
  }

  void unknownReplyRestartsPollPeriod() {
    LineRig b;
    b.f.Timer1->SetEnabled(true);
    b.clock.Advance(70);
    QCOMPARE(b.f.Timer1->RemainingTime(), 30);
    DeliverReply(b.f, 77, {1, 2, 3});
    QCOMPARE(int(b.f.Rx.RxCommand), 77);
    QCOMPARE(b.f.Rx.RxState, 0);
    QVERIFY(b.f.Timer1->Enabled());
    QCOMPARE(b.f.Timer1->RemainingTime(), 100);
  }

  // Whole frames as SendFrame writes them, byte for byte, through the real port.
  void sendFrameBytes_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("no payload") << 101 << QByteArray() << QByteArray::fromHex("244B3C006565");
    QTest::newRow("profile 3") << 210 << QByteArray::fromHex("02") << QByteArray::fromHex("244B3C01D202D1");
    QTest::newRow("eeprom") << 250 << QByteArray() << QByteArray::fromHex("244B3C00FAFA");
    QTest::newRow("56-byte servo image") << 212 << QByteArray(56, '\x81')
                                         << QByteArray::fromHex("244B3C38D4") + QByteArray(56, '\x81') + QByteArray(1, char(0x38 ^ 0xD4));
  }
  void sendFrameBytes() {
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    FormRig b;
    b.f.SendFrame(std::uint8_t(command), std::uint8_t(payload.size()),
                  reinterpret_cast<const std::uint8_t*>(payload.constData()));
    QCOMPARE(b.pty.ReadQuiet().toHex(' '), frame.toHex(' '));
  }

  // After an error escapes a reply's handling, the port keeps delivering:
  // the next reply is applied. (The real port's own re-announcing of unread
  // bytes is the point: on the pseudo-terminal.)
  void receivingGoesOnAfterAnError() {
    // A bad setting at start: the bars keep 0..100.
    FormRig b(5, FormRig::Closed, QStringLiteral("[General]\nPort=x\n"));
    QCOMPARE(b.env.TakeErrors(), QStringList{QStringLiteral("Invalid data type for 'Port'")});
    b.f.Button1Click();
    // A servo minimum below 1000 is given to a bar whose maximum is 100: refused.
    std::vector<std::uint8_t> servo(56, 0);
    servo[0] = 0x84, servo[1] = 0x03;   // Min 900
    b.pty.Write(ReplyFrame(120, servo));
    QVERIFY(WaitFor([&] { return !b.env.errors.isEmpty(); }));
    QVERIFY(b.env.errors[0].contains(QStringLiteral("refused")));
    QCOMPARE(int(b.f.Updating), 0);
    QTest::qWait(500);   // long enough for any re-announcing of old bytes to end
    b.pty.Write(ReplyFrame(104, {0x57, 0x04}));
    QVERIFY(WaitFor([&] { return b.f.MotorVal[1]->text() == QLatin1String("1111"); }));
    QVERIFY(b.f.Timer1->Enabled());
    QCOMPARE(b.env.TakeErrors().size(), 1);
  }

  // Setting the interval a running timer already has keeps its period (on
  // the steady clock, as in the program).
  void sameIntervalKeepsPeriod() {
    TTimer t(100);
    t.SetEnabled(true);
    QTest::qWait(60);
    const int before = t.RemainingTime();
    t.SetInterval(100);
    t.SetEnabled(true);
    QVERIFY(t.RemainingTime() <= before);
    t.SetInterval(20);
    QVERIFY(t.RemainingTime() <= 20);   // a new interval restarts it
    QCOMPARE(t.Interval(), 20);
  }

  // The same rules on a clock the test drives, to the millisecond: what the
  // simulated-time cases rest on.
  void timerRulesOnTheClock() {
    ManualClock clock;
    TTimer t(100);
    int fired = 0;
    QObject::connect(&t, &TTimer::Timer, [&] { ++fired; });
    t.SetEnabled(true);
    clock.Advance(60);
    t.SetEnabled(true);   // already enabled
    t.SetInterval(100);   // the interval it has
    QCOMPARE(t.RemainingTime(), 40);
    clock.Advance(40);
    QCOMPARE(fired, 1);
    QCOMPARE(t.RemainingTime(), 100);   // periodic
    clock.Advance(30);
    t.SetInterval(20);   // a new interval restarts it
    QCOMPARE(t.RemainingTime(), 20);
    clock.Advance(50);
    QCOMPARE(fired, 3);
    t.SetEnabled(false);
    QCOMPARE(t.RemainingTime(), -1);
    clock.Advance(100);
    QCOMPARE(fired, 3);
    t.SetEnabled(true);   // disabled and enabled again: a whole period
    QCOMPARE(t.RemainingTime(), 20);
    // A tick held up by a blocked window comes once, late, then a whole
    // interval after that.
    clock.Pass(75);
    clock.Advance(0);
    QCOMPARE(fired, 4);
    QCOMPARE(t.RemainingTime(), 20);

    // A one-shot watch: start() restarts it; it fires once and is off.
    TTimer watch(1000);
    watch.SetSingleShot(true);
    int watched = 0;
    QObject::connect(&watch, &TTimer::Timer, [&] {
      QVERIFY(!watch.Enabled());
      ++watched;
    });
    t.SetEnabled(false);
    watch.start();
    clock.Advance(600);
    watch.start();
    clock.Advance(999);
    QCOMPARE(watched, 0);
    clock.Advance(1);
    QCOMPARE(watched, 1);
    clock.Advance(3000);
    QCOMPARE(watched, 1);
    watch.start();
    watch.stop();
    clock.Advance(3000);
    QCOMPARE(watched, 1);

    // Timers due on the way fire in time order, each at its time.
    TTimer a(30), b(20);
    QList<std::int64_t> order;
    QObject::connect(&a, &TTimer::Timer, [&] { order << clock.NowMs() * 10 + 1; });
    QObject::connect(&b, &TTimer::Timer, [&] { order << clock.NowMs() * 10 + 2; });
    const std::int64_t from = clock.NowMs();
    a.SetEnabled(true);
    b.SetEnabled(true);
    clock.Advance(60);
    for (auto& o : order) o -= from * 10;
    QCOMPARE(order, (QList<std::int64_t>{202, 301, 402, 601, 602}));
  }

  // An error inside a case ends the reply's handling; edits and polling resume.
  void errorInsideCaseResumes() {
    TestEnv env;
    TForm1 f;   // port closed: the nested profile request cannot be written
    std::vector<std::uint8_t> status(11, 0);
    status[proto::kStatusProfileByte] = 1;   // another profile than the one shown
    DeliverReply(f, cmdStatus, status);
    QCOMPARE(env.errors.size(), 1);
    QVERIFY(env.TakeErrors().first().startsWith(QStringLiteral("Write data error")));
    QCOMPARE(int(f.Updating), 0);
    QVERIFY(f.Timer1->Enabled());
  }

  // "EEPROM WRITE" right after an edit stores the edit: the controller keeps
  // what the page shows, not the values from before the last change.
  void eepromWriteStoresTheLastEdit_data() {
    QTest::addColumn<int>("tab");
    QTest::newRow("servo page") << 0;
    QTest::newRow("misc page") << 1;
  }
  void eepromWriteStoresTheLastEdit() {
    QFETCH(int, tab);
    auto stored = std::make_shared<std::vector<std::uint8_t>>();
    ClockRig rig;
    TForm1& f = *rig.form;
    rig.sim.WithEngine([stored](SimEngine& e) {
      e.SetEepromWriter([stored](const std::vector<std::uint8_t>& image) {
        *stored = image;
        return true;
      });
      return 0;
    });
    QVERIFY(ReadAndShowPage(rig, tab));

    // Profile 1's S1 Min, or its PowerTrigger, typed as a user does.
    QLineEdit* field = tab == 0 ? f.Edit[1] : f.Edit[30];
    QTest::mouseClick(field, Qt::LeftButton);
    PressKeys(field, QStringLiteral("Ctrl+A 1100"));
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    rig.Wait(600);   // the push, 200 to 300 ms after the last keystroke, and its replies

    // The controller runs with the edit ...
    const int live = rig.sim.WithEngine([tab](SimEngine& e) {
      return proto::readU16(tab == 0 ? e.ServoConf(0).data() : e.MiscConf(0).data());
    });
    QCOMPARE(live, 1100);
    // ... and stored it.
    const auto image = rig.sim.WithEngine([stored](SimEngine&) { return *stored; });
    QVERIFY(!image.empty());
    const int at = 5 + (tab == 0 ? 0 : int(proto::kServoConfSize));   // profile 1's image, its first field
    QCOMPARE(int(proto::readU16(&image[at])), 1100);
  }

  // Picking another profile right after an edit: the edit reaches the
  // profile it was made on, before the switch, and nothing of it goes to
  // the new one.
  void profileClickAfterAnEditKeepsTheEdit() {
    ClockRig rig;
    TForm1& f = *rig.form;
    QVERIFY(ReadAndShowPage(rig, TForm1::kServoTab));
    QTest::mouseClick(f.Edit[1], Qt::LeftButton);   // S1 Min of profile 1
    PressKeys(f.Edit[1], QStringLiteral("Ctrl+A 1100"));
    QTest::mouseClick(f.RadioGroup1->Item(1), Qt::LeftButton);   // "Profile 2"
    rig.Wait(600);   // past the end of the edit's countdown, and the replies

    const auto s1Min = [&rig](int profile) {
      return rig.sim.WithEngine([profile](SimEngine& e) { return int(proto::readU16(e.ServoConf(profile).data())); });
    };
    QCOMPARE(rig.sim.ActiveProfile(), 1);
    QCOMPARE(s1Min(0), 1100);
    QCOMPARE(s1Min(1), int(proto::readU16(SimEngine::DefaultServoConf(1).data())));
    QCOMPARE(f.Edit[1]->text(), QString::number(s1Min(1)));   // the page shows profile 2
  }

  // " Read Config" right after an edit: the edit reaches the controller
  // before the read, so the page comes back showing it. A battery field
  // records its typing when it is left, and the click leaves it.
  void readConfigAfterAnEditKeepsTheEdit_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("held");      // as the controller holds it
    QTest::addColumn<QString>("shown");
    QTest::newRow("servo page, S1 Min") << 0 << "Ctrl+A 1100" << 1100 << "1100";
    QTest::newRow("misc page, Warning 1") << 1 << "Ctrl+A 7" << 70 << "7.0";
  }
  void readConfigAfterAnEditKeepsTheEdit() {
    QFETCH(int, tab);
    QFETCH(QString, keys);
    QFETCH(int, held);
    QFETCH(QString, shown);
    ClockRig rig;
    TForm1& f = *rig.form;
    QVERIFY(ReadAndShowPage(rig, tab));
    QLineEdit* field = tab == 0 ? f.Edit[1] : static_cast<QLineEdit*>(f.MaskEdit[2]);
    QTest::mouseClick(field, Qt::LeftButton);
    PressKeys(field, keys);
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    rig.Wait(600);   // the read's replies, and past the end of the edit's countdown

    const int live = rig.sim.WithEngine([tab](SimEngine& e) {
      return tab == 0 ? int(proto::readU16(e.ServoConf(0).data()))
                      : int(proto::getMiscField(e.MiscConf(0).data(), proto::MiscField::BatteryWarning1));
    });
    QCOMPARE(live, held);
    QCOMPARE(field->text(), shown);
  }
};

TRIMDECK_TEST_MAIN(TestDispatch)
#include "test_dispatch.moc"
