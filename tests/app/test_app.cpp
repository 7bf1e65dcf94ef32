// The window shell: start-up settings, opening and closing the port on a real
// pseudo-terminal, the port picker, the status line and the error box.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/serial/TAfPortComboBox.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/ProgressBar.h"
#include "platform/widgets/RadioGroup.h"
#include "platform/widgets/SpinButton.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TestMain.h"

namespace {

QStringList pickerEntries(const TForm1& f) {
  QStringList items;
  for (int i = 0; i < f.AfPortComboBox1->count(); ++i) items << f.AfPortComboBox1->itemText(i);
  return items;
}

// The connection column in one line, for comparing whole states.
QString connectionState(const TForm1& f) {
  return QStringLiteral("%1 picker:%2 baud:%3 read:%4 eeprom:%5 profiles:%6 timer:%7 open:%8")
      .arg(f.Button1->text())
      .arg(f.AfPortComboBox1->isEnabled())
      .arg(f.ComboBox[1]->isEnabled())
      .arg(f.Button2->isEnabled())
      .arg(f.Button3->isEnabled())
      .arg(f.RadioGroup1->isEnabled())
      .arg(f.Timer1->Enabled())
      .arg(f.AfComPort1->Connected());
}

// Every widget of a window, one line each (kind, name, place, state,
// contents), then the keyboard order: two windows that give the same lines
// cannot be told apart.
QStringList snapshot(TForm1& f) {
  QStringList out;
  for (QWidget* w : f.findChildren<QWidget*>()) {
    const QRect g = w->geometry();
    QString line = QStringLiteral("%1 %2 %3,%4 %5x%6 hidden:%7 seen:%8 enabled:%9 focus:%10 font:%11 tip:%12")
                       .arg(QLatin1String(w->metaObject()->className()), w->objectName())
                       .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())
                       .arg(w->isHidden()).arg(w->isVisibleTo(&f)).arg(w->isEnabled())
                       .arg(int(w->focusPolicy())).arg(w->font().key(), w->toolTip());
    if (auto* l = qobject_cast<QLabel*>(w)) line += QStringLiteral(" text:") + l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
      line += QStringLiteral(" text:%1 readOnly:%2 max:%3").arg(e->text()).arg(e->isReadOnly()).arg(e->maxLength());
    if (auto* b = qobject_cast<QAbstractButton*>(w))
      line += QStringLiteral(" text:%1 checked:%2").arg(b->text()).arg(b->isChecked());
    if (auto* c = qobject_cast<QComboBox*>(w))
      line += QStringLiteral(" index:%1 text:%2 items:%3 editable:%4").arg(c->currentIndex()).arg(c->currentText()).arg(c->count()).arg(c->isEditable());
    if (auto* b = qobject_cast<TProgressBar*>(w))
      line += QStringLiteral(" range:%1..%2 at:%3").arg(b->Min()).arg(b->Max()).arg(b->Position());
    if (auto* s = qobject_cast<QAbstractSlider*>(w))
      line += QStringLiteral(" range:%1..%2 at:%3").arg(s->minimum()).arg(s->maximum()).arg(s->value());
    if (auto* s = qobject_cast<SpinButton*>(w))
      line += QStringLiteral(" range:%1..%2 at:%3").arg(s->Min()).arg(s->Max()).arg(s->HeldPosition());
    out << line;
  }
  QStringList order;
  for (QWidget* w = f.nextInFocusChain(); w && w != &f; w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus) order << w->objectName() + QLatin1Char('/') + QLatin1String(w->metaObject()->className());
  out << QStringLiteral("keyboard order: ") + order.join(QLatin1Char(' '));
  return out;
}

// Notes whether the window's pages exist when an event reaches a control.
class PagesSeen : public QObject {
 public:
  PagesSeen(TForm1& f, QObject* target) : m_f(f) { target->installEventFilter(this); }
  int events = 0, withoutPages = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->isInputEvent()) {
      ++events;
      if (!m_f.PagesBuilt()) ++withoutPages;
    }
    return false;
  }

 private:
  TForm1& m_f;
};

const QString kClosed = QStringLiteral("Open picker:1 baud:1 read:0 eeprom:0 profiles:0 timer:0 open:0");
const QString kOpen = QStringLiteral("Close picker:0 baud:0 read:1 eeprom:0 profiles:0 timer:1 open:1");

}  // namespace

class TestApp : public QObject {
  Q_OBJECT
 private slots:
  void startsClosedWithPromptAndTabs() {
    TestEnv env;
    TForm1 f;
    QCOMPARE(f.windowTitle(), QStringLiteral("KVX Trimdeck  v0.7"));
    QCOMPARE(f.size(), QSize(473, 294));
    QCOMPARE(f.TabIndex(), 0);
    QCOMPARE(f.TabControl1->Tabs()->tabText(2), QStringLiteral("I/O Monitor"));
    QCOMPARE(connectionState(f), kClosed);
    QCOMPARE(f.ComboBox[1]->Text(), QStringLiteral("Baud Rate"));
    QCOMPARE(f.ComboBox[1]->ItemIndex(), -1);
    QCOMPARE(f.AfComPort1->ComNumber(), 1);
    QCOMPARE(f.AfComPort1->BaudRate(), 115200);
    QVERIFY(f.Panel1->isHidden() && f.Panel2->isHidden() && f.Panel3->isHidden());
    QCOMPARE(f.StatusBar1->text(), QString());
    QVERIFY(!f.Timer2->Enabled());
    QVERIFY(env.errors.isEmpty());
  }

  // Stored settings at start; a bad value stops the creation step (the bars
  // keep their created range) and the window still opens.
  // The program builds the pages right after the window's first frame.
  // Whichever way in comes first, the pages are complete before it reaches
  // them, and the window cannot be told from one built at once.
  void pagesBuiltAfterTheFirstFrame_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("settings");
    const QString good = QStringLiteral("[General]\nPort=7\nSpeed=2\n");
    for (const char* way : {"first frame", "reply", "poll tick", "tab change", "key press", "mouse press", "mouse movement"})
      QTest::newRow(way) << QString::fromLatin1(way) << good;
    // The creation event stops before the bar ranges: they stay 0..100.
    QTest::newRow("reply, after a settings error") << QStringLiteral("reply") << QStringLiteral("[General]\nPort=x\n");
  }
  void pagesBuiltAfterTheFirstFrame() {
    QFETCH(QString, first);
    QFETCH(QString, settings);
    TestEnv env;
    env.WriteSettings(settings);
    TForm1 now;
    TForm1 later(TForm1::PageBuild::AfterFirstFrame);
    QVERIFY(now.PagesBuilt());
    QVERIFY(!later.PagesBuilt());
    QCOMPARE(env.errors.size(), settings.contains(QLatin1String("=x")) ? 2 : 0);

    // A movement reaches the tab bar, which tracks the pointer for its hot tabs.
    auto target = [&](TForm1& f) -> QWidget* {
      return first == QLatin1String("mouse movement") ? static_cast<QWidget*>(f.TabControl1->Tabs()) : f.StatusBar1;
    };
    PagesSeen seen(later, target(later));
    auto act = [&](TForm1& f) {
      if (first == QLatin1String("first frame")) {
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QVERIFY(WaitFor([&] { return f.PagesBuilt(); }));
      } else if (first == QLatin1String("reply")) {
        for (char c : ReplyFrame(104, {0xDC, 0x05}))
          if (f.Rx.Feed(std::uint8_t(c))) f.HandleReply();
        f.Timer1->SetEnabled(false);
        QCOMPARE(f.MotorVal[1]->text(), QStringLiteral("1500"));
      } else if (first == QLatin1String("poll tick")) {
        f.Timer1Timer();
      } else if (first == QLatin1String("tab change")) {
        f.TabControl1->SetTabIndex(2);
      } else if (first == QLatin1String("key press")) {
        QTest::keyClick(f.StatusBar1, Qt::Key_Shift);
      } else {
        const bool press = first == QLatin1String("mouse press");
        QMouseEvent e(press ? QEvent::MouseButtonPress : QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5),
                      QPointF(5, 5), press ? Qt::LeftButton : Qt::NoButton, press ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(target(f), &e);
      }
    };
    act(later);
    act(now);
    QVERIFY(later.PagesBuilt());
    QCOMPARE(seen.withoutPages, 0);
    if (first.startsWith(QLatin1String("key")) || first.startsWith(QLatin1String("mouse"))) QVERIFY(seen.events > 0);
    QCOMPARE(snapshot(later), snapshot(now));
  }

  void settingsAtStart_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("speedIndex");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("rcBarMax");
    QTest::newRow("none") << QString() << 1 << -1 << QString() << 2100;
    QTest::newRow("valid") << "[General]\nPort=5\nSpeed=2\n" << 5 << 2 << QString() << 2100;
    QTest::newRow("speed -1") << "[General]\nSpeed=-1\n" << 1 << -1 << QString() << 2100;
    QTest::newRow("speed out of range") << "[General]\nSpeed=7\n" << 1 << -1 << QString() << 2100;
    QTest::newRow("absent port falls back to first") << "[General]\nPort=9\nSpeed=4\n" << 5 << 4 << QString() << 2100;
    QTest::newRow("port wrong type") << "[General]\nPort=abc\nSpeed=2\n" << 1 << -1
                                     << "Invalid data type for 'Port'" << 100;
    QTest::newRow("speed wrong type") << "[General]\nSpeed=1.5\n" << 1 << -1
                                      << "Invalid data type for 'Speed'" << 100;
    QTest::newRow("port oversized") << "[General]\nPort=123456789012\n" << 1 << -1
                                    << "Failed to get data for 'Port'" << 100;
  }
  void settingsAtStart() {
    QFETCH(QString, ini);
    QFETCH(int, port);
    QFETCH(int, speedIndex);
    QFETCH(QString, error);
    QFETCH(int, rcBarMax);
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    if (!ini.isEmpty()) env.WriteSettings(ini);
    TForm1 f;
    QCOMPARE(f.AfComPort1->ComNumber(), port);
    QCOMPARE(f.ComboBox[1]->ItemIndex(), speedIndex);
    QCOMPARE(env.errors.join('|'), error);
    QCOMPARE(f.RcBar[1]->Max(), rcBarMax);
  }

  void pickerListsPortFolderEntries() {
    TestEnv env;
    PtyPair a(5, env.PortDir());
    PtyPair b(12, env.PortDir());
    TForm1 f;
    QVERIFY(pickerEntries(f).contains(QStringLiteral("COM 5")));
    QVERIFY(pickerEntries(f).contains(QStringLiteral("COM 12")));
    QVERIFY(pickerEntries(f).indexOf(QStringLiteral("COM 5")) < pickerEntries(f).indexOf(QStringLiteral("COM 12")));
    const int i = f.AfPortComboBox1->findData(5);
    QVERIFY(f.AfPortComboBox1->itemData(i, Qt::ToolTipRole).toString().contains(a.SlavePath()));
    // A port registered after start appears when the list is filled again.
    PtyPair c(20, env.PortDir());
    f.AfPortComboBox1->FillList();
    QVERIFY(pickerEntries(f).contains(QStringLiteral("COM 20")));
  }

  void openAndClose() {
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    TForm1 f;
    f.PreselectPort(5);
    f.ComboBox[1]->SetItemIndex(1);
    f.Button1Click();
    QCOMPARE(connectionState(f), kOpen);
    QCOMPARE(f.AfComPort1->BaudRate(), 19200);
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("Port COM5 Opened..."));
    // Bytes written arrive exactly, in order.
    f.Button2Click();
    QCOMPARE(pty.Read(18).toHex(' '),
             (RequestFrame(101) + RequestFrame(120) + RequestFrame(114)).toHex(' '));
    QVERIFY(f.Button3->isEnabled());
    f.ServoConfLoaded = f.MiscConfLoaded = 1;
    f.Button1Click();
    QCOMPARE(connectionState(f), kClosed);
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("Port COM5 Closed..."));
    QCOMPARE(int(f.ServoConfLoaded) + int(f.MiscConfLoaded), 0);
    QVERIFY(env.errors.isEmpty());
  }

  void failedOpenChangesNothing_data() {
    QTest::addColumn<bool>("holdIt");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing device") << false << "Invalid port number (COM7)";
    QTest::newRow("held by another opener") << true << "Can't open device COM7.";
  }
  void failedOpenChangesNothing() {
    QFETCH(bool, holdIt);
    QFETCH(QString, error);
    TestEnv env;
    PtyPair pty(7, env.PortDir());
    QSerialPort other(pty.SlavePath());
    TForm1 f;
    f.PreselectPort(7);
    if (holdIt) QVERIFY(other.open(QIODevice::ReadWrite));
    else pty.Unregister();
    f.ComboBox[1]->SetItemIndex(0);
    ErrorBox::Run([&] { f.Button1Click(); });
    QCOMPARE(env.errors, QStringList{error});
    QCOMPARE(connectionState(f), kClosed);
    QCOMPARE(f.StatusBar1->text(), QString());
    QCOMPARE(f.AfComPort1->BaudRate(), 9600);   // the chosen rate stays applied
  }

  void deviceGoneClosesOnceWithOneBox() {
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    TForm1 f;
    f.PreselectPort(5);
    f.Button1Click();
    f.TabControl1->SetTabIndex(2);   // polling writes every tick
    QVERIFY(pty.Read(18).size() >= 18);
    pty.CloseMaster();
    QVERIFY(WaitFor([&] { return !f.AfComPort1->Connected(); }, 1000));
    QTest::qWait(400);   // several ticks' worth: nothing more may be reported
    QCOMPARE(env.errors.size(), 1);
    QVERIFY(env.errors[0].contains(QStringLiteral("COM5")));
    QCOMPARE(connectionState(f), kClosed);
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("Port COM5 Closed..."));
  }

  void splitAndJoinedDeliveries() {
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    TForm1 f;
    f.PreselectPort(5);
    f.Button1Click();
    // Two replies in one delivery.
    pty.Write(ReplyFrame(104, {0x57, 0x04}) + ReplyFrame(103, {0xC6, 0x04}));
    QVERIFY(WaitFor([&] { return f.ServoVal[1]->text() == QLatin1String("1222"); }));
    QCOMPARE(f.MotorVal[1]->text(), QStringLiteral("1111"));
    // One reply over three deliveries.
    const QByteArray r = ReplyFrame(105, {0x35, 0x05, 0xDC, 0x05});
    pty.Write(r.left(2));
    QTest::qWait(30);
    pty.Write(r.mid(2, 3));
    QTest::qWait(30);
    QCOMPARE(f.RcVal[1]->text(), QStringLiteral("1500"));
    pty.Write(r.mid(5));
    QVERIFY(WaitFor([&] { return f.RcVal[1]->text() == QLatin1String("1333"); }));
    QCOMPARE(f.RcVal[3]->text(), QStringLiteral("OFF"));
  }

  // Bytes a handler leaves unread are announced again, about every 200 ms,
  // until they are read; nothing more is announced once they are.
  void unreadBytesAreAnnouncedAgain() {
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    TAfComPort port;
    port.SetComNumber(5);
    port.Open();
    QByteArray read;
    int announced = 0;
    QObject::connect(&port, &TAfComPort::DataRecived, &port, [&] {
      ++announced;
      read += char(port.ReadChar());   // one byte per announcement
    });
    pty.Write(QByteArray("abc"));
    QVERIFY(WaitFor([&] { return read.size() == 3; }, 2000));
    QCOMPARE(read, QByteArray("abc"));
    QTest::qWait(500);
    QCOMPARE(announced, 3);
  }

  void settingsWritten() {
    TestEnv env;
    PtyPair a(5, env.PortDir());
    PtyPair b(6, env.PortDir());
    TForm1 f;
    f.AfPortComboBox1->Choose(f.AfPortComboBox1->findData(6));
    QVERIFY(env.ReadSettings().contains(QStringLiteral("Port=6")));
    QVERIFY(f.AfComPort1->Connected());   // the picker opens the chosen port
    QCOMPARE(f.AfComPort1->ComNumber(), 6);
    emit f.AfPortComboBox1->Exit();
    QVERIFY(!f.AfComPort1->Connected());   // leaving the picker closes it again
    f.ComboBox[1]->SetItemIndex(3);
    f.ComboBox1Change();
    QVERIFY(env.ReadSettings().contains(QStringLiteral("Speed=3")));
    f.ComboBox[1]->SetItemIndex(-1);
    f.ComboBox1Change();
    QVERIFY(env.ReadSettings().contains(QStringLiteral("Speed=-1")));
    QVERIFY(env.errors.isEmpty());
  }

  void failedSettingsWrite() {
    TestEnv env;
    PtyPair a(5, env.PortDir());
    TForm1 f;
    f.PreselectPort(5);
    f.AfComPort1->Open();
    // A settings file below a plain file cannot be created.
    env.WriteSettings(QString());
    qputenv("TRIMDECK_SETTINGS", (env.SettingsPath() + QStringLiteral("/settings.ini")).toLocal8Bit());
    ErrorBox::Run([&] { f.AfPortComboBox1Change(); });
    ErrorBox::Run([&] { f.ComboBox1Change(); });
    QCOMPARE(env.errors, (QStringList{QStringLiteral("Failed to set data for 'Port'"),
                                      QStringLiteral("Failed to set data for 'Speed'")}));
    QVERIFY(f.AfComPort1->Connected());   // the handler ended before closing the port
  }

  // The status text is cleared 2 s after the timer was first enabled: a newer
  // text does not restart the period.
  void statusLineDoesNotRestart() {
    TestEnv env;
    TForm1 f;
    f.ShowStatus(QStringLiteral("one"));
    QTest::qWait(300);
    const int before = f.Timer2->RemainingTime();
    f.ShowStatus(QStringLiteral("two"));
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("two"));
    QVERIFY(f.Timer2->RemainingTime() <= before);
    f.Timer2Timer();
    QCOMPARE(f.StatusBar1->text(), QString());
    QVERIFY(!f.Timer2->Enabled());
  }

  void errorBoxFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("digit") << "Can't open device COM3" << "Can't open device COM3.";
    QTest::newRow("bracket") << "Invalid port number (COM0)" << "Invalid port number (COM0)";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("quote") << "Failed to get data for 'Port'" << "Failed to get data for 'Port'";
    QTest::newRow("trailing blank") << "Read data error - AfComPort1 " << "Read data error - AfComPort1 ";
    QTest::newRow("slash sorts after") << "a/" << "a/.";
    QTest::newRow("empty") << "" << "";
  }
  void errorBoxFullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBox::Decorate(message), shown);
  }

  void writeAndReadErrorsWhenClosed() {
    TestEnv env;
    TForm1 f;
    ErrorBox::Run([&] { f.SendFrame(cmdStatus); });
    ErrorBox::Run([&] { f.AfComPort1->ReadChar(); });
    QCOMPARE(env.errors, (QStringList{QStringLiteral("Write data error [requested: 1, free: 0] - AfComPort1 "),
                                      QStringLiteral("Read data error - AfComPort1 ")}));
  }

  // A line that takes nothing fills the transmit queue: a write error, and
  // the port stays open (a full queue is no lost device).
  void fullTransmitQueue() {
    TestEnv env;
    PtyPair pty(5, env.PortDir());   // nobody reads the other end
    TForm1 f;
    f.PreselectPort(5);
    f.AfComPort1->Open();
    const std::uint8_t image[56] = {};
    ErrorBox::Run([&] {
      for (int i = 0; i < 2000; ++i) f.SendFrame(cmdSetServoConf, 56, image);
    });
    QTest::qWait(50);
    QCOMPARE(env.errors.size(), 1);
    QCOMPARE(env.errors[0], QStringLiteral("Write data error [requested: 1, free: 0] - AfComPort1 "));
    QVERIFY(f.AfComPort1->Connected());
  }

  // An error escaping a handler run by the event loop reaches the box and
  // the loop goes on.
  void errorFromTimerReachesBox() {
    TestEnv env;
    TForm1 f;
    f.Timer2->SetInterval(1);
    QObject::connect(f.Timer2, &TTimer::Timer, &f, [] { throw TrimdeckError(QStringLiteral("boom")); });
    f.Timer2->SetEnabled(true);
    QVERIFY(WaitFor([&] { return !env.errors.isEmpty(); }));
    QCOMPARE(env.errors.first(), QStringLiteral("boom."));
  }
};

TRIMDECK_TEST_MAIN(TestApp)
#include "test_app.moc"
