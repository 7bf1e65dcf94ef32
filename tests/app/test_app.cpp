// The window shell: start-up settings, the port picker and its settings, the
// status line and the error box. The port itself, on pseudo-terminals, is
// tested in the serial suite.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QAbstractItemView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "platform/Error.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/serial/TAfPortComboBox.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/ProgressBar.h"
#include "platform/widgets/RadioGroup.h"
#include "tests/fixtures/FormRig.h"
#include "tests/fixtures/LineRig.h"
#include "platform/widgets/SpinButton.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/ManualClock.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

namespace {


// What the window probe printed, by its first word: "item 2" for the items.
using ProbeFacts = QMap<QString, QList<int>>;

// Runs the window probe on an offscreen screen of the given size, at a scale factor.
ProbeFacts probeWindow(int width, int height, const QString& scale) {
  QTemporaryDir dir;
  QFile config(dir.filePath(QStringLiteral("screen.json")));
  config.open(QIODevice::WriteOnly);
  config.write(QStringLiteral(R"({"screens": [{"name": "probe", "x": 0, "y": 0, "width": %1, "height": %2,
                                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(width)
                   .arg(height)
                   .toUtf8());
  config.close();
  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
  env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
  // Its own settings and ports: nothing of the user's is read.
  env.insert(QStringLiteral("TRIMDECK_SETTINGS"), dir.filePath(QStringLiteral("settings.ini")));
  env.insert(QStringLiteral("TRIMDECK_PORT_DIR"), dir.path());
  env.insert(QStringLiteral("TRIMDECK_NO_SYSTEM_PORTS"), QStringLiteral("1"));
  probe.setProcessEnvironment(env);
  probe.start(QStringLiteral(WINDOW_PROBE), {});
  ProbeFacts facts;
  if (!probe.waitForFinished(20000) || probe.exitCode() != 0) return facts;
  for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) continue;
    QString key = words.takeFirst();
    if (key == QLatin1String("item")) key += QLatin1Char(' ') + words.takeFirst();
    QList<int> numbers;
    for (const QString& w : words) numbers << w.toInt();
    facts.insert(key, numbers);
  }
  return facts;
}

QRect rectAt(const QList<int>& n, int from) { return QRect(n.value(from), n.value(from + 1), n.value(from + 2), n.value(from + 3)); }

// Tab from the tabs once round the window, by the names of the controls the
// focus lands on (a combo box for its edit, the group for its buttons).
QStringList tabWalk(TForm1& f) {
  QStringList walked;
  QWidget* tabs = f.TabControl1->Tabs();
  tabs->setFocus();
  for (QWidget* w = tabs; walked.size() < 200;) {
    QWidget* named = w;
    if (qobject_cast<QComboBox*>(w->parentWidget()) || w->parentWidget() == f.RadioGroup1) named = w->parentWidget();
    walked << (w == tabs ? QStringLiteral("tabs") : named->objectName());
    QTest::keyClick(w, Qt::Key_Tab);
    w = QApplication::focusWidget();
    if (!w || w == tabs) break;
  }
  return walked;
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

}  // namespace

class TestApp : public TestSuite {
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
  }

  // Stored settings at start; a bad value stops the creation step (the bars
  // keep their created range) and the window still opens.
  // Tab runs from the tabs through the shown page's controls (all of them,
  // none of another page), then the right column: the port group, the two
  // buttons, the profiles, and round to the tabs.
  void tabOrderRunsThroughShownPage_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("first");
    QTest::newRow("servo") << 0 << "Edit1";
    QTest::newRow("misc") << 1 << "Edit30";
    QTest::newRow("monitor") << 2 << "ComboBox10";
  }
  void tabOrderRunsThroughShownPage() {
    QFETCH(int, page);
    QFETCH(QString, first);
    TestEnv env;
    TForm1 f;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.TabControl1->SetTabIndex(page);
    QFrame* panel = page == 0 ? f.Panel1 : page == 1 ? f.Panel2 : f.Panel3;
    panel->show();
    // Everything enabled, as with the port open and the configuration read.
    for (QWidget* w : f.findChildren<QWidget*>()) w->setEnabled(true);
    {
      const QSignalBlocker quiet(f.RadioGroup1);   // no profile request
      f.RadioGroup1->SetItemIndex(1);
    }

    const QStringList walked = tabWalk(f);
    const QStringList column = {"AfPortComboBox1", "ComboBox1", "Button1", "Button2", "Button3", "RadioGroup1"};
    QVERIFY(walked.size() > column.size() + 1);
    QCOMPARE(walked.first(), QStringLiteral("tabs"));
    QCOMPARE(walked.at(1), first);
    QCOMPARE(walked.mid(walked.size() - column.size()), column);
    QStringList onPage = walked.mid(1, walked.size() - column.size() - 1);
    QStringList pageControls;
    for (QWidget* w : panel->findChildren<QWidget*>())
      if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(panel) && !qobject_cast<QComboBox*>(w->parentWidget()))
        pageControls << w->objectName();
    onPage.sort();
    pageControls.sort();
    QCOMPARE(onPage, pageControls);
  }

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
    // One box per window for a bad stored value.
    const QStringList boxes = env.TakeErrors();
    QCOMPARE(boxes.size(), settings.contains(QLatin1String("=x")) ? 2 : 0);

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
        DeliverReply(f, 104, {0xDC, 0x05});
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
    // No stored port: the port takes the number the picker shows.
    QTest::newRow("none") << QString() << 5 << -1 << QString() << 2100;
    QTest::newRow("valid") << "[General]\nPort=5\nSpeed=2\n" << 5 << 2 << QString() << 2100;
    QTest::newRow("speed -1") << "[General]\nSpeed=-1\n" << 5 << -1 << QString() << 2100;
    QTest::newRow("speed out of range") << "[General]\nSpeed=7\n" << 5 << -1 << QString() << 2100;
    QTest::newRow("absent port falls back to first") << "[General]\nPort=9\nSpeed=4\n" << 5 << 4 << QString() << 2100;
    QTest::newRow("port wrong type") << "[General]\nPort=abc\nSpeed=2\n" << 1 << -1
                                     << "Invalid data type for 'Port'" << 100;
    QTest::newRow("speed wrong type") << "[General]\nSpeed=1.5\n" << 5 << -1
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
    QCOMPARE(env.TakeErrors().join('|'), error);
    QCOMPARE(f.RcBar[1]->Max(), rcBarMax);
  }

  // First start, no stored port: the port is the one the picker shows, Open
  // opens it, and nothing is saved until the user picks.
  void firstStartOpensThePortShown() {
    TestEnv env;
    PtyPair a(5, env.PortDir());
    PtyPair b(7, env.PortDir());
    TForm1 f;
    QCOMPARE(f.AfPortComboBox1->currentText(), QStringLiteral("COM 5"));
    QCOMPARE(f.AfPortComboBox1->ComNumber(), 5);
    QCOMPARE(f.AfComPort1->ComNumber(), 5);
    f.Button1Click();
    QCOMPARE(env.TakeErrors(), QStringList());
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("Port COM5 Opened..."));
    QVERIFY(!QFileInfo::exists(env.SettingsPath()));
  }

  // Opening the picker's list is not leaving the picker: no exit handler, so
  // no "Port" written and no port closed; leaving it for another control is.
  void openingThePickerListIsNoExit() {
    TestEnv env;
    PtyPair a(5, env.PortDir());
    PtyPair b(7, env.PortDir());
    TForm1 f;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.AfPortComboBox1->Choose(f.AfPortComboBox1->findData(7));   // the picker opens the chosen port
    QVERIFY(f.AfComPort1->Connected());
    env.WriteSettings(QString());
    QSignalSpy exits(f.AfPortComboBox1, &TAfPortComboBox::Exit);
    f.ComboBox[1]->setFocus();
    QTest::mouseClick(f.AfPortComboBox1, Qt::LeftButton);
    QVERIFY(WaitFor([&] { return f.AfPortComboBox1->view()->isVisible(); }));
    QTest::qWait(50);
    QCOMPARE(exits.count(), 0);
    QVERIFY(f.AfComPort1->Connected());
    QCOMPARE(env.ReadSettings(), QString());
    QTest::keyClick(f.AfPortComboBox1->view(), Qt::Key_Escape);
    QVERIFY(WaitFor([&] { return f.AfPortComboBox1->hasFocus(); }));
    QCOMPARE(exits.count(), 0);
    QTest::keyClick(f.AfPortComboBox1, Qt::Key_Tab);
    QCOMPARE(exits.count(), 1);
    QVERIFY(env.ReadSettings().contains(QStringLiteral("Port=7")));
    QVERIFY(!f.AfComPort1->Connected());
  }

  // A configuration reply while the user types on its page leaves the focus
  // in the field: a following key goes on into it and never reaches "Close".
  void replyKeepsTheFocus_data() {
    QTest::addColumn<int>("tab");
    QTest::newRow("servo page") << int(TForm1::kServoTab);
    QTest::newRow("misc page") << int(TForm1::kMiscTab);
  }
  void replyKeepsTheFocus() {
    QFETCH(int, tab);
    FormRig b;
    QVERIFY(b.pty.ok());
    b.f.show();
    QVERIFY(QTest::qWaitForWindowActive(&b.f));
    b.f.TabControl1->SetTabIndex(tab);
    const std::uint8_t command = tab == TForm1::kServoTab ? cmdServoConf : cmdMiscConf;
    const int size = tab == TForm1::kServoTab ? 56 : 22;
    DeliverReply(b.f, command, std::vector<std::uint8_t>(size, 0));
    QWidget* page = tab == TForm1::kServoTab ? b.f.Panel1 : b.f.Panel2;
    QVERIFY(page->isVisible());
    QLineEdit* field = tab == TForm1::kServoTab ? b.f.Edit[4] : b.f.Edit[30];
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral("1"));
    DeliverReply(b.f, command, std::vector<std::uint8_t>(size, 0));
    QVERIFY(b.f.StatusBar1->text().endsWith(QLatin1String("readed...")));
    QTest::qWait(20);
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(b.f.AfComPort1->Connected());
  }

  // The close path before the pages exist: a window closed (by a signal, as
  // the program does) right after it was shown, and the real program killed
  // with SIGTERM in its first 50 ms. It ends normally, never by a crash.
  void closedBeforeThePagesExist() {
    TestEnv env;
    TForm1 f(TForm1::PageBuild::AfterFirstFrame);
    f.show();
    QVERIFY(!f.PagesBuilt());
    QVERIFY(f.close());
    QVERIFY(!f.PagesBuilt());
  }
  void signalInTheFirstFrame_data() {
    QTest::addColumn<int>("delayMs");
    for (int ms = 0; ms <= 50; ms += 3) QTest::newRow(qPrintable(QStringLiteral("%1 ms").arg(ms))) << ms;
  }
  void signalInTheFirstFrame() {
    QFETCH(int, delayMs);
    TestEnv env;
    QProcess p;
    p.start(QStringLiteral(TRIMDECK_PROGRAM), QStringList{});
    QVERIFY(p.waitForStarted(5000));
    QThread::msleep(static_cast<unsigned long>(delayMs));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    // Killed before it took the signal over, it ends by the signal itself.
    const bool byTheSignal = p.exitStatus() == QProcess::CrashExit && p.exitCode() == SIGTERM;
    QVERIFY2((p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) || byTheSignal,
             qPrintable(QStringLiteral("status %1 code %2: %3")
                            .arg(p.exitStatus())
                            .arg(p.exitCode())
                            .arg(QString::fromLocal8Bit(p.readAllStandardError()))));
  }

  // The real box shows the detail as its second line, beneath the text.
  void errorBoxShowsTheDetailBeneath() {
    TestEnv env;
    ErrorBox::SetSink({});
    QString text, informative;
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          text = box->text();
          informative = box->informativeText();
          box->accept();
        }
      }
    });
    ErrorBox::Show(QStringLiteral("Can't open device COM3"), QStringLiteral("why and what to do"));
    QCOMPARE(text, QStringLiteral("Can't open device COM3."));
    QCOMPARE(informative, QStringLiteral("why and what to do"));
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
  }

  void failedSettingsWrite() {
    FormRig b;
    // A settings file below a plain file cannot be created.
    b.env.WriteSettings(QString());
    qputenv("TRIMDECK_SETTINGS", (b.env.SettingsPath() + QStringLiteral("/settings.ini")).toLocal8Bit());
    ErrorBox::Run([&] { b.f.AfPortComboBox1Change(); });
    ErrorBox::Run([&] { b.f.ComboBox1Change(); });
    QCOMPARE(b.env.TakeErrors(), (QStringList{QStringLiteral("Failed to set data for 'Port'"),
                                      QStringLiteral("Failed to set data for 'Speed'")}));
    QVERIFY(b.f.AfComPort1->Connected());   // the handler ended before closing the port
  }

  // Whatever keeps the settings from being written, the picker and the port
  // never disagree: the failed save is reported and Open opens the port shown.
  void pickerWithUnwritableSettings_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("read-only settings file") << "file";
    QTest::newRow("read-only settings folder") << "folder";
    QTest::newRow("settings folder is a plain file") << "not a folder";
  }
  void pickerWithUnwritableSettings() {
    QFETCH(QString, fault);
    TestEnv env;
    PtyPair a(5, env.PortDir());
    PtyPair b(7, env.PortDir());
    TForm1 f;
    f.PreselectPort(5);
    QTemporaryDir place;
    const QString folder = place.path() + QStringLiteral("/trimdeck");
    QVERIFY(QDir().mkpath(folder));
    QString file = folder + QStringLiteral("/settings.ini");
    {
      QFile ini(file);
      QVERIFY(ini.open(QIODevice::WriteOnly));
      ini.write("[General]\nPort=5\n");
    }
    const auto readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                          QFile::ReadOther | QFile::ExeOther;
    // The temporary folder itself must stay open to the ordinary user.
    QVERIFY(QFile::setPermissions(place.path(), readOnly | QFile::WriteOwner));
    if (fault == QLatin1String("file")) {
      QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else if (fault == QLatin1String("folder")) {
      QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                              QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
      QVERIFY(QFile::setPermissions(folder, readOnly));
    } else {
      file += QStringLiteral("/settings.ini");   // below a plain file
    }
    qputenv("TRIMDECK_SETTINGS", file.toLocal8Bit());
    {
      AsOrdinaryUser user;
      // The user's pick: the list shows the entry, then reports the choice.
      const int entry = f.AfPortComboBox1->findData(7);
      f.AfPortComboBox1->setCurrentIndex(entry);
      ErrorBox::Run([&] { emit f.AfPortComboBox1->activated(entry); });
      ErrorBox::Run([&] { emit f.AfPortComboBox1->Exit(); });
    }
    QCOMPARE(env.TakeErrors(), QStringList(2, QStringLiteral("Failed to set data for 'Port'")));
    QCOMPARE(f.AfPortComboBox1->currentText(), QStringLiteral("COM 7"));
    QCOMPARE(f.AfComPort1->ComNumber(), 7);
    f.Button1Click();
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("Port COM7 Opened..."));
    f.Button2Click();
    QCOMPARE(b.Read(18).size(), 18);   // the read goes to the port shown
    QVERIFY(a.ReadQuiet().isEmpty());
    QFile::setPermissions(folder, readOnly | QFile::WriteOwner);
  }

  // Typed into the baud-rate box: an item's text selects that item, anything
  // else goes back to the choice when the box is left; Open uses what shows.
  void typedBaudRate_data() {
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("rate");
    QTest::newRow("an item's text") << -1 << "19200" << "19200" << 1 << 19200;
    QTest::newRow("another item's text") << 4 << "9600" << "9600" << 0 << 9600;
    QTest::newRow("other text, an item chosen") << 1 << "9601" << "19200" << 1 << 19200;
    QTest::newRow("other text, none chosen") << -1 << "9601" << "Baud Rate" << -1 << 115200;
    QTest::newRow("part of an item's text") << 2 << "5760" << "38400" << 2 << 38400;
  }
  void typedBaudRate() {
    QFETCH(int, startIndex);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, speed);
    QFETCH(int, rate);
    FormRig b(FormRig::Closed);
    b.f.ComboBox[1]->SetItemIndex(startIndex);
    b.f.show();
    QVERIFY(QTest::qWaitForWindowActive(&b.f));
    QLineEdit* field = b.f.ComboBox[1]->lineEdit();
    QTest::mouseClick(field, Qt::LeftButton);
    QVERIFY(field->hasFocus());
    field->selectAll();
    QTest::keyClicks(field, typed);
    QCOMPARE(field->text(), typed);
    QTest::mouseClick(b.f.Button1, Qt::LeftButton);   // leaves the box, then opens
    QCOMPARE(b.f.ComboBox[1]->Text(), shown);
    QCOMPARE(b.f.ComboBox[1]->ItemIndex(), speed);
    QVERIFY(b.env.ReadSettings().contains(QStringLiteral("Speed=%1").arg(speed)));
    QVERIFY(b.f.AfComPort1->Connected());
    QCOMPARE(b.f.AfComPort1->BaudRate(), rate);
  }

  // Ctrl+Tab and Ctrl+Shift+Tab step round the tabs through the same change
  // handler as a click: with the port open, the monitor page follows its tab.
  void ctrlTabSwitchesTabs_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("to");
    const int ctrl = Qt::ControlModifier, ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::newRow("Ctrl+Tab") << 1 << int(Qt::Key_Tab) << ctrl << 2;
    QTest::newRow("Ctrl+Tab from the last tab") << 2 << int(Qt::Key_Tab) << ctrl << 0;
    QTest::newRow("Ctrl+Shift+Tab from the first tab") << 0 << int(Qt::Key_Backtab) << ctrlShift << 2;
    QTest::newRow("Ctrl+Shift+Tab") << 2 << int(Qt::Key_Backtab) << ctrlShift << 1;
    QTest::newRow("Ctrl+Shift+Tab, reported as Tab") << 1 << int(Qt::Key_Tab) << ctrlShift << 0;
  }
  void ctrlTabSwitchesTabs() {
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, to);
    FormRig b;
    b.f.TabControl1->SetTabIndex(from);
    b.f.show();
    QVERIFY(QTest::qWaitForWindowActive(&b.f));
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused);
    QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(b.f.TabIndex(), to);
    QCOMPARE(b.f.Panel3->isVisible(), to == 2);
  }

  void windowIconIsTheProjectsOwn() {
    TestEnv env;
    TForm1 f;
    const QImage icon = f.windowIcon().pixmap(64, 64).toImage();
    QVERIFY(!icon.isNull());
    // The dark green field of the drawing, between its bars.
    QCOMPARE(QColor(icon.pixel(8, 10)).name(), QStringLiteral("#1f5f3f"));
  }

  void emptyPortListSaysWhereToLook() {
    TestEnv env;
    TForm1 f;
    QCOMPARE(f.AfPortComboBox1->count(), 0);
    const QString tip = f.AfPortComboBox1->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("No serial port was found")) && tip.contains(QStringLiteral("see PORTS in man trimdeck")),
             qPrintable(tip));
    PtyPair pty(5, env.PortDir());
    f.AfPortComboBox1->FillList();
    QCOMPARE(f.AfPortComboBox1->toolTip(), QString());
  }

  // Shown for the first time, the window lies wholly on the screen's free
  // area, moved from 428, 272 no further than needed.
  void firstPositionFitsTheScreen_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<bool>("moves");
    QTest::newRow("large screen") << 1920 << 1080 << "1" << false;
    QTest::newRow("800 x 480 field display") << 800 << 480 << "1" << true;
    QTest::newRow("1024 x 600 at scale 2") << 1024 << 600 << "2" << true;
    QTest::newRow("1366 x 768 at scale 2") << 1366 << 768 << "2" << true;
  }
  void firstPositionFitsTheScreen() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, scale);
    QFETCH(bool, moves);
    const ProbeFacts facts = probeWindow(width, height, scale);
    QVERIFY2(facts.contains(QStringLiteral("frame")), "the window probe did not run");
    const QRect screen = rectAt(facts[QStringLiteral("screen")], 0);
    const QRect frame = rectAt(facts[QStringLiteral("frame")], 0);
    QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    // Each way, either the window's first coordinate or the screen's far edge.
    QVERIFY(frame.x() == 428 || frame.right() == screen.right());
    QVERIFY(frame.y() == 272 || frame.bottom() == screen.bottom());
    QCOMPARE(frame.topLeft() != QPoint(428, 272), moves);
  }

  // Every "Current Profile" item, circle included, lies whole inside the
  // 89 x 64 group's frame, and no circle overlaps another.
  void profileItemsWhole_data() {
    QTest::addColumn<QString>("scale");
    QTest::newRow("scale 1") << "1";
    QTest::newRow("scale 2") << "2";
  }
  void profileItemsWhole() {
    QFETCH(QString, scale);
    const ProbeFacts facts = probeWindow(1920, 1080, scale);
    QCOMPARE(facts.value(QStringLiteral("group")), (QList<int>{89, 64}));
    const QRect inside = rectAt(facts[QStringLiteral("inside")], 0);
    QRect above;
    for (int i = 0; i < 3; ++i) {
      const QList<int> n = facts.value(QStringLiteral("item %1").arg(i));
      QCOMPARE(n.size(), 8);
      const QRect item = rectAt(n, 0), circle = rectAt(n, 4);
      QVERIFY2(item.contains(circle) && inside.contains(item),
               qPrintable(QStringLiteral("item %1 at y %2 h %3, circle y %4 h %5, inside y %6 h %7")
                              .arg(i).arg(item.y()).arg(item.height()).arg(circle.y()).arg(circle.height())
                              .arg(inside.y()).arg(inside.height())));
      QVERIFY(!circle.intersects(above));
      above = circle;
    }
  }

  // A settings path that names no settings file holds no values: the window
  // starts at once with its defaults, and a write fails without replacing it.
  void settingsFromOddFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("read");
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("one byte over 1 MiB") << "large" << false;
    QTest::newRow("1 MiB") << "1 MiB" << true;
  }
  void settingsFromOddFiles() {
    QFETCH(QString, kind);
    QFETCH(bool, read);
    TestEnv env;
    PtyPair pty(5, env.PortDir());
    const QByteArray path = QFile::encodeName(env.SettingsPath());
    if (kind == QLatin1String("fifo")) {
      QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
      QVERIFY(QDir().mkdir(env.SettingsPath()));
    } else {
      QByteArray ini("[General]\nPort=5\nSpeed=2\n");
      const qsizetype size = 1024 * 1024 + (kind == QLatin1String("large") ? 1 : 0);
      ini += QByteArray(size - ini.size() - 1, ';') + '\n';
      QFile f(env.SettingsPath());
      QVERIFY(f.open(QIODevice::WriteOnly));
      QCOMPARE(f.write(ini), size);
    }
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before), 0);
    TForm1 f;
    // Unread, the file counts as holding no port: the port is the one shown.
    QCOMPARE(f.AfComPort1->ComNumber(), 5);
    QCOMPARE(f.ComboBox[1]->ItemIndex(), read ? 2 : -1);
    ErrorBox::Run([&] { f.AfPortComboBox1Change(); });
    QCOMPARE(env.TakeErrors(), read ? QStringList() : QStringList{QStringLiteral("Failed to set data for 'Port'")});
    if (read) return;
    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);   // not replaced
    QCOMPARE(after.st_size, before.st_size);
  }

  // The command line is checked before the toolkit starts: a wrong option
  // gets the usage text and code 2, with a display and without one.
  void commandLineRefused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display");
    QTest::newRow("-v, no display") << QStringList{"-v"} << false;
    QTest::newRow("-v, display") << QStringList{"-v"} << true;
    QTest::newRow("unknown long option") << QStringList{"--frobnicate"} << false;
    QTest::newRow("stray argument") << QStringList{"COM3"} << false;
    QTest::newRow("toolkit option without its value") << QStringList{"--simulate", "-platform"} << false;
    QTest::newRow("--scale without its value") << QStringList{"--scale"} << false;
    QTest::newRow("--scale below 1") << QStringList{"--scale", "0.5"} << false;
    QTest::newRow("--scale above 4") << QStringList{"--scale=5"} << true;
    QTest::newRow("--scale not a number") << QStringList{"--scale", "1,5"} << false;
    QTest::newRow("--scale infinite") << QStringList{"--scale=inf"} << false;
  }
  void commandLineRefused() {
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), display ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(TRIMDECK_PROGRAM), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.startsWith(QStringLiteral("trimdeck: ")) && err.contains(QStringLiteral("Usage: trimdeck")),
             qPrintable(err));
    QVERIFY(err.contains(args.last()));
    QVERIFY(p.readAllStandardOutput().isEmpty());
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

  // A value a field did not take is a notice: it gets a whole period of its
  // own, however long the running one had left.
  void noticeGetsAWholePeriod() {
    ManualClock clock;
    TestEnv env;
    TForm1 f;
    f.ShowStatus(QStringLiteral("one"));
    clock.Advance(1500);
    f.ShowNotice(QStringLiteral("kept"));
    clock.Advance(1990);
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("kept"));
    clock.Advance(20);
    QCOMPARE(f.StatusBar1->text(), QString());
    QVERIFY(!f.Timer2->Enabled());
  }

  // "No reply" stands while it is true. Read Config right after Open: the
  // status line's period, already running, ends without clearing it, nor
  // does time going on; a verified reply or Close ends it, and a
  // newer text replaces it as any text. The line's accessible name is its
  // text throughout, which is what a screen reader is told of each change.
  void noReplyStandsUntilAReplyOrClose_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("then");   // the text once it has ended
    QTest::newRow("a verified reply") << "reply" << "";
    QTest::newRow("Close") << "close" << "Port COM5 Closed...";
    QTest::newRow("a newer text") << "newer" << "Changes Sended...";
  }
  void noReplyStandsUntilAReplyOrClose() {
    QFETCH(QString, end);
    QFETCH(QString, then);
    LineRig b(LineRig::Closed);   // nobody answers at the other end
    TForm1& f = b.f;
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(f.StatusBar1);
    const QString noReply = QStringLiteral("No reply from COM5 at 115200 baud");
    f.Button1Click();
    f.Timer1->SetEnabled(false);
    f.Button2Click();
    b.clock.Advance(1000);
    QCOMPARE(f.StatusBar1->text(), noReply);
    b.clock.Advance(1000);   // the period from Open ends
    QVERIFY(!f.Timer2->Enabled());
    QCOMPARE(f.StatusBar1->text(), noReply);
    b.clock.Advance(5000);
    QCOMPARE(f.StatusBar1->text(), noReply);
    QCOMPARE(line->text(QAccessible::Name), noReply);

    if (end == QLatin1String("reply")) DeliverReply(f, cmdAnalog, {126, 0x34, 0x12, 0xFF, 0x03});
    if (end == QLatin1String("close")) f.Button1Click();
    if (end == QLatin1String("newer")) f.ShowStatus(QStringLiteral("Changes Sended..."));
    QCOMPARE(f.StatusBar1->text(), then);
    QCOMPARE(line->text(QAccessible::Name), then);
    // What follows is the status line's usual life: its period ends the text.
    b.clock.Advance(2000);
    QCOMPARE(f.StatusBar1->text(), QString());
    if (end == QLatin1String("close")) return;
    // The next read that nothing answers says so again.
    f.Button2Click();
    b.clock.Advance(1000);
    QCOMPARE(f.StatusBar1->text(), noReply);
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

  // An error escaping a handler run by the event loop reaches the box and
  // the loop goes on.
  void errorFromTimerReachesBox() {
    TestEnv env;
    TForm1 f;
    f.Timer2->SetInterval(1);
    QObject::connect(f.Timer2, &TTimer::Timer, &f, [] { throw TrimdeckError(QStringLiteral("boom")); });
    f.Timer2->SetEnabled(true);
    QVERIFY(WaitFor([&] { return !env.errors.isEmpty(); }));
    QCOMPARE(env.TakeErrors().first(), QStringLiteral("boom."));
  }
};

TRIMDECK_TEST_MAIN(TestApp)
#include "test_app.moc"
