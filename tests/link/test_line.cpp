// The window's traffic over an in-memory line: the bytes of every frame it
// writes, what each poll tick sends, received bytes applied, and the errors
// of a stuck, closed or vanished line.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/RadioGroup.h"
#include "platform/widgets/TrackBar.h"
#include "proto/Replies.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/MemoryLine.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

namespace {

const QString kWriteError = QStringLiteral("Write data error [requested: 1, free: 0] - AfComPort1 ");

// A window on an open in-memory line, the poll timer left off so a test runs
// the ticks itself.
struct Window {
  TestEnv env;
  TForm1 f;
  MemoryLine* line = new MemoryLine;
  Window() {
    f.InstallPort(line);
    line->Open();
  }
  QByteArray Tick() {
    f.Timer1Timer();
    f.Timer1->SetEnabled(false);
    return line->TakeWritten();
  }
};

// The motor test running on the I/O Monitor page: motor 3 at 1625.
void RunMotor3(TForm1& f) {
  f.TabControl1->SetTabIndex(2);
  f.CheckBox[17]->setChecked(true);
  f.ComboBox[10]->SetItemIndex(2);
  f.TrackBar1->SetPosition(1625);
}

}  // namespace

class TestLine : public TestSuite {
  Q_OBJECT
 private slots:
  void installedLineTakesThePortsPlace() {
    TestEnv env;
    env.WriteSettings(QStringLiteral("[General]\nSpeed=1\n"));
    TForm1 f;
    f.AfComPort1->SetComNumber(7);
    auto* line = new MemoryLine;
    f.InstallPort(line);
    QCOMPARE(f.AfComPort1, static_cast<SerialLine*>(line));
    QCOMPARE(line->ComNumber(), 7);
    QCOMPARE(line->objectName(), QStringLiteral("AfComPort1"));
    f.Button1Click();   // opens with the chosen rate
    QVERIFY(line->Connected());
    QCOMPARE(line->BaudRate(), 19200);
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("Port COM7 Opened..."));
  }

  // Whole frames as SendFrame writes them, byte for byte.
  void frameBytes_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("status") << 101 << QByteArray() << QByteArray::fromHex("244B3C006565");
    QTest::newRow("profile 3") << 210 << QByteArray::fromHex("02") << QByteArray::fromHex("244B3C01D202D1");
    QTest::newRow("255-byte payload") << 120 << QByteArray(255, '\x24')
                                      << QByteArray::fromHex("244B3CFF78") + QByteArray(255, '\x24') +
                                             QByteArray(1, char(0xFF ^ 0x78 ^ 0x24));
  }
  void frameBytes() {
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    Window w;
    w.f.SendFrame(std::uint8_t(command), std::uint8_t(payload.size()),
                  reinterpret_cast<const std::uint8_t*>(payload.constData()));
    QCOMPARE(w.line->Written().toHex(' '), frame.toHex(' '));
  }

  // What each tick sends, by tab and motor test, and the pushes when the
  // countdown runs out on a page whose configuration was read.
  void pollOrder_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("motorTest");
    QTest::addColumn<int>("countdown");
    QTest::addColumn<QList<int>>("sent");
    QTest::newRow("servo tab") << 0 << false << 0 << QList<int>{};
    QTest::newRow("misc tab") << 1 << false << 0 << QList<int>{110};
    QTest::newRow("monitor tab") << 2 << false << 0 << QList<int>{103, 105, 104};
    QTest::newRow("monitor tab, motor test") << 2 << true << 0 << QList<int>{102, 104};
    QTest::newRow("servo push") << 0 << false << 1 << QList<int>{212};
    QTest::newRow("misc push after the poll is held") << 1 << false << 1 << QList<int>{207, 215};
    QTest::newRow("monitor: countdown holds the polls") << 2 << false << 2 << QList<int>{};
  }
  void pollOrder() {
    QFETCH(int, tab);
    QFETCH(bool, motorTest);
    QFETCH(int, countdown);
    QFETCH(QList<int>, sent);
    Window w;
    w.f.ServoConfLoaded = w.f.MiscConfLoaded = 1;
    w.f.TabControl1->SetTabIndex(tab);
    {
      const QSignalBlocker quiet(w.f.CheckBox[17]);
      w.f.CheckBox[17]->setChecked(motorTest);
    }
    w.line->TakeWritten();
    w.f.ChangeCountdown = std::uint8_t(countdown);
    QCOMPARE(commandsIn(w.Tick()), sent);
  }

  // A line that takes `room` more bytes: the frames of one tick are queued
  // as far as they fit, then one error, and the rest of the tick is skipped.
  void stuckLineMidFrame_data() {
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("queued");
    QTest::newRow("nothing fits") << 0 << 0;
    QTest::newRow("half the first frame") << 3 << 3;
    QTest::newRow("first frame and two bytes") << 8 << 8;
    QTest::newRow("all three frames") << 18 << 18;
  }
  void stuckLineMidFrame() {
    QFETCH(int, room);
    QFETCH(int, queued);
    Window w;
    w.f.TabControl1->SetTabIndex(2);
    w.line->TakeWritten();
    w.line->StallLine(room);
    w.f.ChangeCountdown = 0;
    ErrorBox::Run([&] { w.f.Timer1Timer(); });
    const QByteArray all = RequestFrame(103) + RequestFrame(105) + RequestFrame(104);
    QCOMPARE(w.line->Written().toHex(' '), all.left(queued).toHex(' '));
    QCOMPARE(w.env.TakeErrors(), queued < all.size() ? QStringList{kWriteError} : QStringList{});
    QVERIFY(w.line->Connected());   // a full queue is no lost device
  }

  // A far end that stops reading: the first failed write shows the box, the
  // later ones only the status line, until the queue has emptied again.
  // Each failed tick still ends at its failed write. Close stays reachable,
  // drops the queue, and the line takes data again after Open.
  void stuckLineOneBoxPerSpell() {
    const QString stuck = QStringLiteral("Line stuck: COM1 is not taking data");
    const QByteArray poll = RequestFrame(103) + RequestFrame(105) + RequestFrame(104);
    Window w;
    w.f.TabControl1->SetTabIndex(2);
    w.line->TakeWritten();
    auto tick = [&] {
      ErrorBox::Run([&] { w.f.Timer1Timer(); });
      return w.line->TakeWritten();
    };

    w.line->StallLine(0);
    for (int i = 0; i < 5; ++i) {
      QCOMPARE(tick(), QByteArray());
      QCOMPARE(w.f.StatusBar1->text(), stuck);
    }
    QCOMPARE(w.env.errors, QStringList{kWriteError});

    // Room for one frame, the queue still not empty: the spell goes on.
    w.line->StallLine(6);
    QCOMPARE(tick().toHex(' '), RequestFrame(103).toHex(' '));
    QCOMPARE(w.env.errors.size(), 1);

    // The line sends again and the queue empties: a whole tick goes out, and
    // the next full queue is a new spell with a box of its own.
    w.line->StallLine(-1);
    QCOMPARE(tick().toHex(' '), poll.toHex(' '));
    QVERIFY(!w.line->Stuck());
    w.line->StallLine(0);
    tick();
    QCOMPARE(w.env.errors, (QStringList{kWriteError, kWriteError}));

    w.f.Button1Click();   // Close
    QVERIFY(!w.line->Connected());
    QCOMPARE(w.line->Queued(), 0);
    QCOMPARE(w.f.Button1->text(), QStringLiteral("Open"));
    QCOMPARE(w.f.StatusBar1->text(), QStringLiteral("Port COM1 Closed..."));
    w.f.Button1Click();   // Open: the far end still reads nothing, but the queue is empty
    QCOMPARE(tick().toHex(' '), poll.toHex(' '));
    QCOMPARE(w.env.TakeErrors(), (QStringList{kWriteError, kWriteError}));
  }

  // A profile click whose switch request the line does not take leaves the
  // controller where it was, and the selection goes back there: first in a
  // stuck spell (its box), and within a spell already reported.
  void profileClickNotWrittenKeepsTheSelection_data() {
    QTest::addColumn<bool>("reported");
    QTest::newRow("first failed write") << false;
    QTest::newRow("spell already reported") << true;
  }
  void profileClickNotWrittenKeepsTheSelection() {
    QFETCH(bool, reported);
    Window w;
    std::vector<std::uint8_t> status(11, 0);
    DeliverReply(w.f, cmdStatus, status);   // on profile 1: its switch and read go out
    QCOMPARE(w.f.RadioGroup1->ItemIndex(), 0);
    w.f.TabControl1->SetTabIndex(2);
    w.line->TakeWritten();
    w.line->StallLine(0);
    if (reported) ErrorBox::Run([&] { w.f.Timer1Timer(); });
    QCOMPARE(w.env.TakeErrors().size(), reported ? 1 : 0);

    w.f.RadioGroup1->Item(1)->click();
    QCOMPARE(w.line->TakeWritten(), QByteArray());
    QCOMPARE(w.env.TakeErrors(), reported ? QStringList() : QStringList{kWriteError});
    QCOMPARE(w.f.RadioGroup1->ItemIndex(), 0);
    QVERIFY(w.f.RadioGroup1->Item(0)->isChecked());
  }

  // Letting go of the line drains every motor frame first, the stop sent by
  // Escape a moment before included (the menu window's close sends it that
  // way): a line that does not take it says the motors may still run, and
  // the port closes all the same.
  void motorStopReachesTheDeviceBeforeClose_data() {
    QTest::addColumn<bool>("escapeFirst");
    QTest::addColumn<bool>("closeWindow");
    QTest::addColumn<bool>("stuck");
    for (const bool escapeFirst : {false, true})
      for (const bool closeWindow : {false, true})
        for (const bool stuck : {false, true})
          QTest::addRow("%s%s, %s", escapeFirst ? "Escape, then " : "", closeWindow ? "close window" : "Close",
                        stuck ? "stuck line" : "line sending")
              << escapeFirst << closeWindow << stuck;
  }
  void motorStopReachesTheDeviceBeforeClose() {
    QFETCH(bool, escapeFirst);
    QFETCH(bool, closeWindow);
    QFETCH(bool, stuck);
    Window w;
    RunMotor3(w.f);
    w.line->TakeWritten();
    if (stuck) w.line->StallLine(32);   // room for the stop, never sent
    if (escapeFirst) ErrorBox::Run([&] { w.f.EscapeStop(); });
    if (closeWindow) {
      w.f.show();
      QVERIFY(w.f.close());
    } else {
      ErrorBox::Run([&] { w.f.Button1Click(); });
    }
    QVERIFY(!w.line->Connected());
    auto motorFrame = [](int motor, int value) {
      const auto p = proto::motorTestPayload(motor, value);
      return RequestFrame(cmdMotorTest, {p.begin(), p.end()});
    };
    QCOMPARE(w.line->Written().toHex(' '), (motorFrame(3, 1000) + motorFrame(0, 0)).toHex(' '));
    const QStringList errors = w.env.TakeErrors();
    QCOMPARE(errors.size(), stuck ? 1 : 0);
    if (stuck) QVERIFY2(errors[0].startsWith(QStringLiteral("The motor stop may not have reached COM1")), qPrintable(errors[0]));
  }

  // A line that takes no stop at all (the transmit queue full): clearing
  // "Enable", by a click, by Close or by closing the window, says that the
  // stop may not have reached the device, also when the slider's (k, 1000)
  // still fit and when the line's own stuck spell was reported before (its
  // later failures show nothing). One box, and Close still closes.
  void motorStopNotWrittenIsSaid_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("room");
    QTest::addColumn<bool>("spellReported");
    QTest::newRow("Close, nothing fits") << "close" << 0 << false;
    QTest::newRow("Close, room for (k, 1000) only") << "close" << 11 << false;
    QTest::newRow("Close, stuck spell reported") << "close" << 0 << true;
    QTest::newRow("Enable cleared, stuck spell reported") << "click" << 0 << true;
    QTest::newRow("Enable cleared, room for (k, 1000) only") << "click" << 11 << false;
    QTest::newRow("window closed, nothing fits") << "window" << 0 << false;
    QTest::newRow("window closed, stuck spell reported") << "window" << 0 << true;
  }
  void motorStopNotWrittenIsSaid() {
    QFETCH(QString, how);
    QFETCH(int, room);
    QFETCH(bool, spellReported);
    Window w;
    RunMotor3(w.f);
    w.line->TakeWritten();
    w.line->StallLine(room);
    if (spellReported) {
      ErrorBox::Run([&] { w.f.Timer1Timer(); });
      QCOMPARE(w.env.TakeErrors(), QStringList{kWriteError});
    }
    // Through the controls' own handlers, nested as the user's click nests them.
    if (how == QLatin1String("click")) {
      w.f.CheckBox[17]->click();
    } else if (how == QLatin1String("close")) {
      w.f.Button1->click();
    } else {
      w.f.show();
      QVERIFY(w.f.close());
    }
    QVERIFY(!w.f.CheckBox[17]->isChecked());
    QCOMPARE(w.line->Connected(), how == QLatin1String("click"));
    const QStringList errors = w.env.TakeErrors();
    QVERIFY2(errors.size() == 1, qPrintable(errors.join(QLatin1Char('|'))));
    QVERIFY2(errors[0].startsWith(QStringLiteral("The motor stop may not have reached COM1")), qPrintable(errors[0]));
  }

  void writeOnClosedLine() {
    Window w;
    w.line->Close();
    ErrorBox::Run([&] { w.f.SendFrame(cmdStatus); });
    QCOMPARE(w.env.TakeErrors(), QStringList{kWriteError});
    QVERIFY(w.line->Written().isEmpty());
  }

  // Two replies in one delivery and one reply over three, with noise between.
  void receivedBytesAreApplied() {
    Window w;
    w.line->Receive(ReplyFrame(104, {0x57, 0x04}) + QByteArray::fromHex("0024") + ReplyFrame(103, {0xC6, 0x04}));
    QCOMPARE(w.f.MotorVal[1]->text(), QStringLiteral("1111"));
    QCOMPARE(w.f.ServoVal[1]->text(), QStringLiteral("1222"));
    const QByteArray r = ReplyFrame(105, {0x35, 0x05, 0xDC, 0x05});
    w.line->Receive(r.left(2));
    w.line->Receive(r.mid(2, 3));
    QCOMPARE(w.f.RcVal[1]->text(), QStringLiteral("1500"));   // still the start text
    w.line->Receive(r.mid(5));
    QCOMPARE(w.f.RcVal[1]->text(), QStringLiteral("1333"));
    QCOMPARE(w.f.RcVal[2]->text(), QStringLiteral("1500"));
    QCOMPARE(w.line->InCount(), 0);   // drained
    QVERIFY(w.f.Timer1->Enabled());
  }

  void readErrorIsShown() {
    Window w;
    w.line->FailReads(true);
    ErrorBox::Run([&] { w.line->Receive(ReplyFrame(101)); });
    QCOMPARE(w.env.TakeErrors(), QStringList{QStringLiteral("Read data error - AfComPort1 ")});
  }

  // The device goes away under an open connection: the Close path, one box;
  // under a running motor test the box says that no stop went out.
  void deviceLostClosesOnce_data() {
    QTest::addColumn<bool>("motorTest");
    QTest::newRow("monitor") << false;
    QTest::newRow("motor test running") << true;
  }
  void deviceLostClosesOnce() {
    QFETCH(bool, motorTest);
    TestEnv env;
    TForm1 f;
    auto* line = new MemoryLine;
    f.InstallPort(line);
    f.Button1Click();
    QCOMPARE(f.Button1->text(), QStringLiteral("Close"));
    if (motorTest) RunMotor3(f);
    line->LoseDevice();
    line->LoseDevice();   // already closed: nothing more
    QCOMPARE(f.Button1->text(), QStringLiteral("Open"));
    QVERIFY(!f.Timer1->Enabled());
    QVERIFY(!f.CheckBox[17]->isChecked());
    QCOMPARE(env.errors.size(), 1);
    QCOMPARE(env.details.first().contains(QStringLiteral("no stop could be sent")), motorTest);
    QVERIFY(env.TakeErrors().first().contains(QStringLiteral("COM1")));
  }

  void openErrorLeavesTheWindowClosed() {
    TestEnv env;
    TForm1 f;
    auto* line = new MemoryLine;
    f.InstallPort(line);
    line->FailOpen(QStringLiteral("Can't open device COM1"));
    ErrorBox::Run([&] { f.Button1Click(); });
    QCOMPARE(env.TakeErrors(), QStringList{QStringLiteral("Can't open device COM1.")});
    QCOMPARE(f.Button1->text(), QStringLiteral("Open"));
    QVERIFY(!f.Timer1->Enabled());
  }
};

TRIMDECK_TEST_MAIN(TestLine)
#include "test_line.moc"
