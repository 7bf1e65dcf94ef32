// The window's backups through the real window against the simulated
// controller on a pseudo-terminal: the menu bar over the designed window,
// Save Backup, the comparison and its apply, the history's snapshots, the
// question on closing with edits not stored, and a backup opened as a
// controller.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <QTreeWidget>
#include <memory>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "app/backups/Backups.h"
#include "app/backups/CompareDialog.h"
#include "app/menus/MenuWindow.h"
#include "backup/Files.h"
#include "backup/Fields.h"
#include "backup/History.h"
#include "platform/Timer.h"
#include "platform/serial/TAfPortComboBox.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/MaskEdit.h"
#include "platform/widgets/TrackBar.h"
#include "platform/serial/SerialLine.h"
#include "platform/widgets/RadioGroup.h"
#include "sim/SimBackup.h"
#include "tests/fixtures/Keys.h"
#include "tests/fixtures/SimRig.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

using backup::Backup;
using backup::Field;
using backup::ProfileImages;

namespace {

const Field& FieldNamed(const QString& caption) {
  for (const Field& f : backup::Fields())
    if (f.caption == caption) return f;
  qFatal("no field %s", qPrintable(caption));
}

ProfileImages EngineImages(SimController& sim, int profile) {
  return sim.WithEngine([profile](SimEngine& e) { return ProfileImages{e.ServoConf(profile), e.MiscConf(profile)}; });
}

void SetEngineImages(SimController& sim, int profile, const ProfileImages& images) {
  sim.WithEngine([&](SimEngine& e) { e.SetProfileImages(profile, images.servo, images.misc); });
}

Backup Load(const QString& path) {
  const backup::LoadedBackup loaded = backup::LoadBackupFile(path);
  if (!loaded.error.isEmpty()) qWarning("%s", qPrintable(loaded.error));
  return loaded.backup;
}

QList<int> CommandsOf(const SimController& sim) {
  QList<int> out;
  for (const SimLogged& r : sim.Requests()) out << r.frame[4];
  return out;
}

// Clicks the button of that text in the next message box that shows.
void AnswerNextBox(const QString& button) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, button] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      for (QAbstractButton* b : box->buttons())
        if (b->text() == button) {
          timer->deleteLater();
          b->click();
          return;
        }
    }
  });
  timer->start(10);
}

// The window of the program over a rig: the menu bar, the snapshots in a
// folder of the test's own.
struct Window {
  explicit Window(int profile = 0, bool open = true, int lineRate = 0) : rig(profile, open, lineRate) {
    window = std::make_unique<MenuWindow>(*rig.form, backup::History(dir.filePath(QStringLiteral("history"))));
  }
  ~Window() { window.reset(); }
  backups::Backups& Backups() { return window->Backups(); }
  QString File(const QString& name) const { return dir.filePath(name); }
  QString Status() const { return rig.form->StatusBar1->text(); }
  void Read() {
    rig.form->Button2->click();
    rig.Settle();
  }
  std::vector<backup::History::Entry> Snapshots() { return Backups().Snapshots().List(); }
  // Runs `then` once, as soon as the controller has been sent `command`
  // (looked for every millisecond while the step under test runs events).
  void WhenSent(std::uint8_t command, std::function<void()> then) {
    watch.callOnTimeout([this, command, then] {
      if (!CommandsOf(rig.sim).contains(command)) return;
      watch.stop();
      then();
    });
    watch.start(1);
  }

  QTemporaryDir dir;
  SimRig rig;
  std::unique_ptr<MenuWindow> window;
  QTimer watch;
};

}  // namespace

class TestBackups : public TestSuite {
  Q_OBJECT
 private slots:
  void initTestCase() { QVERIFY(qputenv("XDG_DATA_HOME", QDir::tempPath().toLocal8Bit() + "/trimdeck-no-history")); }

  // ---- the menu bar -------------------------------------------------------------

  // The designed window keeps every control where it was, and its size; the
  // frame grows by the menu bar's height.
  void menuBarLeavesTheClientAreaAsDesigned() {
    TestEnv env;
    TForm1 plain;
    plain.show();
    TForm1 held;
    MenuWindow window(held);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window) && QTest::qWaitForWindowExposed(&plain));
    const int bar = window.MenuBar()->height();
    QVERIFY(bar > 0);
    QCOMPARE(window.size(), QSize(473, 294 + bar));
    QCOMPARE(held.geometry(), QRect(0, bar, 473, 294));
    QCOMPARE(window.MenuBar()->geometry(), QRect(0, 0, 473, bar));
    // Every control of the design, by its name.
    auto places = [](TForm1& f) {
      QStringList out;
      for (QWidget* w : f.findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
          out << QStringLiteral("%1 %2,%3 %4x%5 %6")
                     .arg(w->objectName())
                     .arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())
                     .arg(w->isVisibleTo(&f));
      out.sort();
      return out;
    };
    QVERIFY(places(plain).size() > 200);
    QCOMPARE(places(held), places(plain));
    QCOMPARE(window.windowTitle(), plain.windowTitle());
  }

  // The texts and keys users and scripts rely on; no key is one an edit
  // field takes for itself.
  void menusCarryTheirTextsAndKeys() {
    TestEnv env;
    TForm1 form;
    MenuWindow w(form);
    QStringList items;
    for (QAction* menu : w.MenuBar()->actions()) {
      items << menu->text();
      for (QAction* a : menu->menu()->actions())
        if (!a->isSeparator()) {
          // A key the window handles itself is shown after a tab in the text.
          const QString key = a->shortcut().isEmpty() ? a->text().section(QLatin1Char('\t'), 1) : a->shortcut().toString();
          items << QStringLiteral("  %1 %2").arg(a->text().section(QLatin1Char('\t'), 0, 0), key);
        }
    }
    const QStringList expected = {
        "&File", "  &Save Backup... Ctrl+S", "  &Open Backup... Ctrl+O", "  &History... Ctrl+H", "  &Quit Ctrl+Q",
        "&Controller", "  &Open Port Ctrl+Shift+O", "  &Read Config F5", "  &EEPROM WRITE Ctrl+Shift+W",
        "  Profile &1 Ctrl+1", "  Profile &2 Ctrl+2", "  Profile &3 Ctrl+3", "  &Stop Motor Test Esc",
        "&View", "  &Servo Setup Alt+1", "  &Misc Setup Alt+2", "  &I/O Monitor Alt+3",
        "&Help", "  &Troubleshooting F1", "  &About Trimdeck "};
    QCOMPARE(items, expected);
    QLineEdit edit;
    for (QAction* menu : w.MenuBar()->actions())
      for (QAction* a : menu->menu()->actions()) {
        if (a->shortcut().isEmpty()) continue;
        const QKeyCombination key = a->shortcut()[0];
        QKeyEvent override(QEvent::ShortcutOverride, key.key(), key.keyboardModifiers());
        QCoreApplication::sendEvent(&edit, &override);
        QVERIFY2(!override.isAccepted(), qPrintable(a->shortcut().toString()));
      }
    // Items that need the controller say why they are off.
    QVERIFY(!w.saveAct->isEnabled() && !w.openAct->isEnabled() && !w.readAct->isEnabled());
    QVERIFY(w.saveAct->toolTip().contains(QStringLiteral("Open the port")));
  }

  // Each key runs the control's own handler: the same requests reach the
  // controller as for a click, and the menu follows the window's state.
  void keysRunTheControlsHandlers() {
    Window w(0, false);
    w.window->show();
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    QTest::keyClick(w.window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(w.rig.form->ConnectionOpen);
    QCOMPARE(w.window->portAct->text(), QStringLiteral("&Close Port"));
    QVERIFY(w.window->readAct->isEnabled() && w.window->saveAct->isEnabled());
    QTest::keyClick(w.window.get(), Qt::Key_F5);
    w.rig.Settle();
    // As " Read Config" does on a first read: the selection follows the controller.
    QCOMPARE(CommandsOf(w.rig.sim), (QList<int>{101, 120, 114, 210, 101, 120, 114}));
    QVERIFY(w.window->profileActs[0]->isChecked());
    w.rig.sim.ClearLog();
    QTest::keyClick(w.window.get(), Qt::Key_3, Qt::ControlModifier);
    w.rig.Settle();
    QCOMPARE(CommandsOf(w.rig.sim), (QList<int>{210, 101, 120, 114}));
    QCOMPARE(w.rig.sim.ActiveProfile(), 2);
    QVERIFY(w.window->profileActs[2]->isChecked());
    QTest::keyClick(w.window.get(), Qt::Key_2, Qt::AltModifier);
    QCOMPARE(w.rig.form->TabIndex(), TForm1::kMiscTab);
    QVERIFY(w.rig.form->Panel2->isVisible());
    QTest::keyClick(w.window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!w.rig.form->ConnectionOpen);
    QVERIFY(!w.window->readAct->isEnabled() && !w.window->saveAct->isEnabled());
  }

  // A key runs what a click with the mouse runs, the focus moving first: from
  // the port picker (tabbed into, or with the port it opened on a choice),
  // Open Port leaves a connection that is open, on a port that is open.
  void openPortFromThePortPicker_data() {
    QTest::addColumn<bool>("chosen");
    QTest::newRow("tabbed into") << false;
    QTest::newRow("a port chosen") << true;
  }
  void openPortFromThePortPicker() {
    QFETCH(bool, chosen);
    Window w(0, false);
    TForm1& f = *w.rig.form;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    f.AfPortComboBox1->setFocus(Qt::TabFocusReason);
    QVERIFY(WaitFor([&] { return f.AfPortComboBox1->hasFocus(); }));
    if (chosen) {
      emit f.AfPortComboBox1->activated(f.AfPortComboBox1->findData(SimRig::kCom));
      QVERIFY(f.AfComPort1->Connected());   // the picker opens the port it was given
    }
    QTest::keyClick(w.window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(f.ConnectionOpen);
    QVERIFY(f.AfComPort1->Connected());
    QCOMPARE(f.Button1->text(), QStringLiteral("Close"));
    QCOMPARE(w.Status(), QStringLiteral("Port COM%1 Opened...").arg(SimRig::kCom));
    f.Button2->click();   // Read Config reaches the controller
    QVERIFY(w.rig.WaitForRequests(3));
  }

  // Quit is the window's close path: a running motor test is stopped on
  // the line first; Stop Motor Test clears "Enable" as a click does. Backups
  // wait while the motor test runs.
  // Escape stops the motors wherever the key goes in the window under its
  // menu bar: the menu bar, an open menu, a box the window shows.
  void escapeStopsTheMotorTestUnderTheMenuBar_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("the menu bar") << "bar";
    QTest::newRow("an open menu") << "menu";
    QTest::newRow("a box of the window") << "box";
  }
  void escapeStopsTheMotorTestUnderTheMenuBar() {
    QFETCH(QString, where);
    Window w;
    TForm1& f = *w.rig.form;
    w.window->show();
    f.TabControl1->SetTabIndex(TForm1::kMonitorTab);
    f.CheckBox[17]->click();
    f.ComboBox[10]->setCurrentIndex(2);
    emit f.ComboBox[10]->activated(2);
    f.TrackBar1->setSliderPosition(1600);
    QVERIFY(WaitFor([&] { return w.rig.sim.Motors()[2] == 1600; }));
    QWidget* target = w.window->MenuBar();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Trimdeck"), QStringLiteral("a box"), QMessageBox::Ok,
                    w.window.get());
    QMenu* menu = w.window->MenuBar()->actions().at(1)->menu();
    if (where == QLatin1String("menu")) {
      menu->popup(w.window->mapToGlobal(QPoint(0, 0)));
      target = menu;
    } else if (where == QLatin1String("box")) {
      box.show();
      target = &box;
    }
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!f.CheckBox[17]->isChecked());
    QVERIFY(WaitFor([&] { return w.rig.sim.Motors()[2] == 1000; }));
    QCOMPARE(w.rig.sim.Counters().watchdogStops, std::uint64_t(0));
    menu->hide();
  }

  void quitAndStopEndTheMotorTest_data() {
    QTest::addColumn<bool>("quit");
    QTest::newRow("Stop Motor Test") << false;
    QTest::newRow("Quit") << true;
  }
  void quitAndStopEndTheMotorTest() {
    QFETCH(bool, quit);
    Window w;
    TForm1& f = *w.rig.form;
    w.window->show();
    f.TabControl1->SetTabIndex(TForm1::kMonitorTab);
    QVERIFY(!w.window->stopAct->isEnabled());
    f.CheckBox[17]->click();
    f.ComboBox[10]->setCurrentIndex(2);
    emit f.ComboBox[10]->activated(2);
    f.TrackBar1->setSliderPosition(1600);
    QVERIFY(WaitFor([&] { return w.rig.sim.Motors()[2] == 1600; }));
    QVERIFY(w.window->stopAct->isEnabled());
    QVERIFY(!w.window->saveAct->isEnabled() && !w.window->openAct->isEnabled());
    (quit ? w.window->quitAct : w.window->stopAct)->trigger();
    QVERIFY(!f.CheckBox[17]->isChecked());
    QCOMPARE(w.window->isVisible(), !quit);
    QCOMPARE(f.AfComPort1->Connected(), !quit);
    QVERIFY(WaitFor([&] { return w.rig.sim.Motors()[2] == 1000; }));
    QCOMPARE(w.rig.sim.Counters().watchdogStops, std::uint64_t(0));   // stopped by the window, not the watchdog
  }

  // Help shows the README's troubleshooting table.
  void troubleshootingIsTheReadmesTable() {
    const QString html = MenuWindow::TroubleshootingText();
    QVERIFY2(html.contains(QStringLiteral("<th>Symptom</th>")), qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("sudo usermod -aG dialout $USER")));
    QVERIFY(html.contains(QStringLiteral("Liberation Sans Narrow is missing")));
    QVERIFY(!html.contains(QStringLiteral("---")));
  }

  // ---- Save Backup -----------------------------------------------------------------

  // Every profile, as the controller holds it, the controller left on its
  // profile and polling running again.
  void savedBackupHoldsEveryProfile() {
    Window w(1);
    w.rig.sim.WithEngine([](SimEngine& e) { e.DrawProfiles(3); });
    w.Read();
    // On the misc page the window polls the battery every tick: not while
    // the steps hold the line.
    w.rig.form->TabControl1->SetTabIndex(TForm1::kMiscTab);
    QVERIFY(WaitFor([&] { return CommandsOf(w.rig.sim).contains(cmdAnalog); }));
    w.rig.sim.ClearLog();
    const QString file = w.File(QStringLiteral("all.json"));
    QVERIFY(w.Backups().SaveBackupTo(file));
    QCOMPARE(w.Status(), QStringLiteral("Backup saved: all.json"));
    const QList<int> during = CommandsOf(w.rig.sim);
    QVERIFY(!during.contains(cmdAnalog));
    QVERIFY(w.rig.form->Timer1->Enabled());
    QVERIFY(WaitFor([&] { return CommandsOf(w.rig.sim).contains(cmdAnalog); }));   // and after them again
    const Backup b = Load(file);
    QCOMPARE(b.activeProfile, 1);
    QCOMPARE(b.profiles.size(), std::size_t(3));
    for (int p = 0; p < 3; ++p) {
      QCOMPARE(b.profiles[p].profile, p);
      QVERIFY(b.profiles[p].images == EngineImages(w.rig.sim, p));
    }
    QCOMPARE(w.rig.sim.ActiveProfile(), 1);
    // Each image was taken from two agreeing replies.
    QCOMPARE(during.count(cmdServoConf), 3 * 2);
    // The profiles read for the first time in this connection are kept as
    // first reads, each once (profile 2 was read by Read Config already).
    QList<int> firstReads;
    for (const auto& e : w.Snapshots())
      if (e.event == backup::History::kFirstRead) firstReads << e.profiles;
    std::sort(firstReads.begin(), firstReads.end());
    QCOMPARE(firstReads, (QList<int>{1, 2, 3}));

    // The command line finds the file equal to the controller, field for field.
    w.rig.form->Button1Click();
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRIMDECK_PORT_DIR"), w.rig.env.PortDir());
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(TRIMDECK_CLI_PROGRAM), {QStringLiteral("--port"), QStringLiteral("COM%1").arg(SimRig::kCom),
                                                     QStringLiteral("diff"), file});
    QVERIFY(cli.waitForFinished(20000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardOutput() + cli.readAllStandardError());
  }

  // Never through a symbolic link: the file it points to stays as it was.
  void saveRefusesALink() {
    Window w;
    const QString target = w.File(QStringLiteral("target"));
    QFile f(target);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    const QString link = w.File(QStringLiteral("link.json"));
    QVERIFY(QFile::link(target, link));
    QVERIFY(!w.Backups().SaveBackupTo(link));
    QVERIFY2(w.Status().startsWith(QStringLiteral("Backup not saved: ")) && w.Status().contains(QStringLiteral("symbolic link")),
             qPrintable(w.Status()));
    QCOMPARE(w.rig.env.errors, QStringList{w.Status() + QLatin1Char('.')});
    w.rig.env.errors.clear();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
  }

  // The controller goes away while the profiles are read: no file, and a box
  // beside the lost line's own says that no backup was written and where the
  // controller stands (the status line's text does not outlast its period).
  void controllerLostDuringSave() {
    Window w(1, true, 9600);
    w.Read();
    w.rig.sim.ClearLog();
    w.WhenSent(cmdSelectProfile, [&] { w.rig.sim.Unplug(); });
    const QString file = w.File(QStringLiteral("lost.json"));
    QVERIFY(!w.Backups().SaveBackupTo(file));
    QVERIFY(!QFile::exists(file));
    QVERIFY(WaitFor([&] { return !w.rig.form->ConnectionOpen; }));
    const QStringList boxes = w.rig.env.errors;
    w.rig.env.errors.clear();
    QVERIFY2(std::any_of(boxes.begin(), boxes.end(),
                         [](const QString& b) {
                           return b.startsWith(QStringLiteral("Backup failed: ")) &&
                                  b.contains(QStringLiteral("no backup was written")) &&
                                  b.contains(QStringLiteral("profile"));
                         }),
             qPrintable(boxes.join(QStringLiteral(" | "))));
  }

  // A Cancel while the steps are on another profile: back on the active one,
  // no file, and the status line says where the controller stands.
  void cancelledSaveLeavesTheActiveProfile() {
    Window w(1);
    w.Read();
    w.rig.sim.ClearLog();
    w.WhenSent(cmdSelectProfile,
               [&] { w.window->findChild<QProgressDialog*>()->findChild<QPushButton*>()->click(); });
    const QString file = w.File(QStringLiteral("cancelled.json"));
    QVERIFY(!w.Backups().SaveBackupTo(file));
    QCOMPARE(w.Status(), QStringLiteral("Backup cancelled; the controller is on profile 2"));
    QVERIFY(!QFile::exists(file));
    QCOMPARE(w.rig.sim.ActiveProfile(), 1);
    QVERIFY(w.rig.form->Timer1->Enabled());
  }

  // ---- Open Backup: compare, apply, store ----------------------------------------------

  // Three fields changed since the backup: exactly those three rows, named
  // as the window names them. Two ticked are applied and only those two
  // change; the read-back holds, so the EEPROM may be written.
  void compareListsTheEditsAndApplyTakesTheTickedOnes() {
    Window w;
    w.Read();
    const QString file = w.File(QStringLiteral("before.json"));
    QVERIFY(w.Backups().SaveBackupTo(file));
    const ProfileImages saved = EngineImages(w.rig.sim, 0);
    ProfileImages edited = saved;
    const QStringList captions = {"S2 Max", "Warning 1", "Mag Declination"};
    for (const QString& c : captions) {
      const Field& f = FieldNamed(c);
      f.Set(edited, f.Get(saved) == f.spinMin ? f.spinMin + 1 : f.spinMin);
    }
    SetEngineImages(w.rig.sim, 0, edited);

    w.Backups().OpenBackupFile(file);
    backups::CompareDialog* d = w.Backups().Comparison();
    QVERIFY(d && d->isVisible());
    backups::CompareModel& m = d->Model();
    QStringList rows;
    for (int r = 0; r < m.rowCount(); ++r) {
      rows << m.index(r, backups::CompareModel::FieldColumn).data().toString();
      QCOMPARE(m.index(r, backups::CompareModel::ProfileColumn).data().toInt(), 1);
      QCOMPARE(m.index(r, backups::CompareModel::FieldColumn).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }
    rows.sort();
    QStringList sorted = captions;
    sorted.sort();
    QCOMPARE(rows, sorted);

    const int untick = int(std::find_if(m.Rows().begin(), m.Rows().end(),
                                        [](const auto& r) { return r.field->caption == QLatin1String("Warning 1"); }) -
                           m.Rows().begin());
    QVERIFY(m.setData(m.index(untick, backups::CompareModel::FieldColumn), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!d->StoreButton()->isEnabled());
    w.rig.sim.ClearLog();
    d->ApplyButton()->click();
    w.rig.Settle();
    ProfileImages expected = saved;
    FieldNamed("Warning 1").Set(expected, FieldNamed("Warning 1").Get(edited));
    QVERIFY(EngineImages(w.rig.sim, 0) == expected);
    for (int r = 0; r < m.rowCount(); ++r)
      QCOMPARE(m.index(r, backups::CompareModel::ResultColumn).data().toString(),
               r == untick ? QString() : QStringLiteral("holds"));
    QVERIFY(d->StoreButton()->isEnabled());
    QVERIFY(w.Backups().NotYetStored());
    QVERIFY(w.rig.form->Button3->font().bold());
    QVERIFY(!CommandsOf(w.rig.sim).contains(cmdEepromWrite));
    // The pages were read again and show what the controller holds.
    QCOMPARE(w.rig.form->Edit[5]->text(), QString::number(FieldNamed("S2 Max").Get(saved)));
    // A snapshot of the state before the apply.
    const auto snapshots = w.Snapshots();
    QVERIFY(!snapshots.empty());
    QCOMPARE(snapshots.front().event, backup::History::kBeforeApply);
    QVERIFY(Load(snapshots.front().path).profiles.at(0).images == edited);

    const auto writes = w.rig.sim.Counters().eepromWrites;
    d->StoreButton()->click();
    QCOMPARE(w.rig.sim.Counters().eepromWrites, writes + 1);
    QCOMPARE(d->Message(), QStringLiteral("Stored in the controller's EEPROM"));
    QVERIFY(!w.Backups().NotYetStored());
    QVERIFY(!w.rig.form->Button3->font().bold());
    d->reject();
  }

  // A controller that acknowledges pushes and keeps nothing: the read-back
  // differs, Store stays unavailable, and no EEPROM write reaches the line.
  void storeUnavailableAfterAFailedReadBack() {
    Window w;
    w.Read();
    const QString file = w.File(QStringLiteral("b.json"));
    QVERIFY(w.Backups().SaveBackupTo(file));
    ProfileImages edited = EngineImages(w.rig.sim, 0);
    FieldNamed("S1 Min").Set(edited, 1000);
    SetEngineImages(w.rig.sim, 0, edited);
    w.rig.sim.WithEngine([](SimEngine& e) {
      SimFaults f = e.Faults();
      f.ignorePushes = true;
      e.SetFaults(f);
    });
    w.Backups().OpenBackupFile(file);
    backups::CompareDialog* d = w.Backups().Comparison();
    QCOMPARE(d->Model().rowCount(), 1);
    w.rig.sim.ClearLog();
    d->ApplyButton()->click();
    QVERIFY(!d->StoreButton()->isEnabled());
    QCOMPARE(d->Message(), QStringLiteral("The read-back differs: nothing can be stored"));
    QVERIFY(d->Model().index(0, backups::CompareModel::ResultColumn).data().toString().startsWith(QStringLiteral("not held")));
    w.Backups().StoreToEeprom();   // refused without an apply that held
    w.rig.Settle();
    QVERIFY(CommandsOf(w.rig.sim).contains(cmdSetServoConf));
    QVERIFY(!CommandsOf(w.rig.sim).contains(cmdEepromWrite));
    d->reject();
  }

  // The controller goes away in the middle of an apply: the comparison says
  // so, nothing can be stored, and the window takes its lost-device path.
  void controllerLostDuringApply() {
    Window w(0, true, 9600);   // a slow line: the apply is still on its way when the cable goes
    w.Read();
    const QString file = w.File(QStringLiteral("b.json"));
    QVERIFY(w.Backups().SaveBackupTo(file));
    ProfileImages edited = EngineImages(w.rig.sim, 0);
    FieldNamed("S1 Min").Set(edited, 1000);
    SetEngineImages(w.rig.sim, 0, edited);
    w.Backups().OpenBackupFile(file);
    backups::CompareDialog* d = w.Backups().Comparison();
    QCOMPARE(d->Model().rowCount(), 1);
    w.rig.sim.ClearLog();
    w.WhenSent(cmdSetServoConf, [&] { w.rig.sim.Unplug(); });
    d->ApplyButton()->click();
    QVERIFY2(d->Message().startsWith(QStringLiteral("Apply failed: ")), qPrintable(d->Message()));
    QVERIFY(!d->StoreButton()->isEnabled());
    QVERIFY(WaitFor([&] { return !w.rig.form->ConnectionOpen; }));
    QCOMPARE(w.rig.env.errors.size(), 1);
    QVERIFY2(w.rig.env.errors.first().startsWith(QStringLiteral("Lost the connection to COM")),
             qPrintable(w.rig.env.errors.first()));
    w.rig.env.errors.clear();
    d->reject();
  }

  // A file the reader refuses: its message in the box, nothing sent.
  void badFileGetsTheReadersMessage() {
    Window w;
    const QString file = w.File(QStringLiteral("bad.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"format\": \"something else\"}");
    f.close();
    w.rig.sim.ClearLog();
    w.Backups().OpenBackupFile(file);
    QCOMPARE(w.rig.env.errors.size(), 1);
    QVERIFY2(w.rig.env.errors.first().startsWith(file + QStringLiteral(": ")), qPrintable(w.rig.env.errors.first()));
    w.rig.env.errors.clear();
    QTest::qWait(50);
    QVERIFY(w.rig.sim.Requests().empty());
    QVERIFY(!w.Backups().Comparison());
  }

  // The comparison without a window: counters are shown and never ticked,
  // a value beyond the window's range is shown unticked with a warning.
  void comparisonRowsOfCountersAndOutOfRangeValues() {
    ProfileImages controller{SimEngine::DefaultServoConf(0), SimEngine::DefaultMiscConf(0)};
    ProfileImages file = controller;
    const Field& armed = FieldNamed("Armed Count");
    armed.Set(file, armed.Get(controller) + 5);
    const Field& max = FieldNamed("S4 Max");
    max.Set(file, max.spinMax + 100);
    Backup a, b;
    a.profiles = {{0, file}};
    b.profiles = {{0, controller}};
    backups::CompareModel m;
    m.Compare(a, b);
    QCOMPARE(m.rowCount(), 2);
    for (int r = 0; r < 2; ++r) {
      const auto& row = m.Rows()[std::size_t(r)];
      QVERIFY(!row.ticked);
      const QModelIndex tick = m.index(r, backups::CompareModel::FieldColumn);
      QCOMPARE(bool(m.flags(tick) & Qt::ItemIsUserCheckable), !row.field->readOnly);
      QCOMPARE(m.setData(tick, Qt::Checked, Qt::CheckStateRole), !row.field->readOnly);
      QCOMPARE(m.index(r, backups::CompareModel::ResultColumn).data().toString().isEmpty(), false);
    }
    // Only the ticked out-of-range value is applied; the counter never.
    const ProfileImages applied = m.Applied(0, controller);
    QCOMPARE(max.Get(applied), max.spinMax + 100);
    QCOMPARE(armed.Get(applied), armed.Get(controller));
  }

  // ---- history --------------------------------------------------------------------------

  // EEPROM WRITE after an edit: a snapshot of what the controller held
  // before (without the edit) and of what it stored (with it). The first
  // read of the connection was kept too.
  void eepromWriteKeepsBeforeAndAfter() {
    Window w;
    w.Read();
    auto snapshots = w.Snapshots();
    QCOMPARE(int(snapshots.size()), 1);
    QCOMPARE(snapshots.front().event, backup::History::kFirstRead);
    QCOMPARE(snapshots.front().port, QStringLiteral("COM%1").arg(SimRig::kCom));
    const ProfileImages before = EngineImages(w.rig.sim, 0);
    QVERIFY(Load(snapshots.front().path).profiles.at(0).images == before);

    w.rig.form->Edit[5]->setText(QStringLiteral("1900"));   // S2 Max, still counting down
    w.rig.form->Button3->click();
    QVERIFY(WaitFor([&] { return w.Snapshots().size() == 3; }));
    snapshots = w.Snapshots();
    QCOMPARE(snapshots[0].event, backup::History::kAfterEeprom);
    QCOMPARE(snapshots[1].event, backup::History::kBeforeEeprom);
    QVERIFY(Load(snapshots[1].path).profiles.at(0).images == before);
    const ProfileImages after = EngineImages(w.rig.sim, 0);
    QCOMPARE(FieldNamed("S2 Max").Get(after), 1900);
    QVERIFY(Load(snapshots[0].path).profiles.at(0).images == after);
    QCOMPARE(w.rig.sim.Counters().eepromWrites, std::uint64_t(1));
    QVERIFY(!w.Backups().NotYetStored());

    // History... lists them newest first; Compare opens one against the controller.
    w.Backups().ShowHistory();
    auto* list = w.Backups().HistoryDialog()->findChild<QTreeWidget*>();
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(0)->text(2), backup::History::kAfterEeprom);
    QCOMPARE(list->topLevelItem(2)->text(2), backup::History::kFirstRead);
    QCOMPARE(list->topLevelItem(0)->text(3), QStringLiteral("1"));
    list->setCurrentItem(list->topLevelItem(2));
    for (QPushButton* b : w.Backups().HistoryDialog()->findChildren<QPushButton*>())
      if (b->text() == QLatin1String("Compare")) b->click();
    QVERIFY(w.Backups().Comparison() && w.Backups().Comparison()->isVisible());
    QCOMPARE(w.Backups().Comparison()->Model().rowCount(), 1);   // S2 Max, stored since
    w.Backups().Comparison()->reject();
  }

  // EEPROM WRITE while the motor test runs reads the controller neither
  // before nor after: the read would pause polling and hold back Escape
  // under a spinning motor.
  void eepromWriteDuringTheMotorTestReadsNothing() {
    Window w;
    w.Read();
    TForm1& f = *w.rig.form;
    f.TabControl1->SetTabIndex(TForm1::kMonitorTab);
    f.CheckBox[17]->click();
    f.ComboBox[10]->setCurrentIndex(2);
    emit f.ComboBox[10]->activated(2);
    f.TrackBar1->setSliderPosition(1600);
    QVERIFY(WaitFor([&] { return w.rig.sim.Motors()[2] == 1600; }));
    const std::size_t kept = w.Snapshots().size();
    w.rig.sim.ClearLog();
    f.Button3->click();
    // Polling has gone on for a few ticks past the controller's reply.
    QVERIFY(WaitFor([&] {
      const QList<int> sent = CommandsOf(w.rig.sim);
      return w.rig.sim.Counters().eepromWrites == 1 && sent.mid(sent.indexOf(cmdEepromWrite)).count(cmdMotorOutputs) >= 3;
    }));
    QCOMPARE(w.Status(), QStringLiteral("EEPROM UPDATED !"));
    const QList<int> sent = CommandsOf(w.rig.sim);
    QCOMPARE(sent.count(cmdServoConf) + sent.count(cmdMiscConf), 0);
    QCOMPARE(w.Snapshots().size(), kept);
    QCOMPARE(w.rig.sim.Motors()[2], std::uint16_t(1600));
  }

  // The store keeps the newest snapshots only.
  void historyKeepsTheNewest() {
    QTemporaryDir dir;
    backup::History h(dir.path());
    Backup b;
    b.profiles = {{0, ProfileImages{SimEngine::DefaultServoConf(0), SimEngine::DefaultMiscConf(0)}}};
    const QDateTime start = QDateTime::fromString(QStringLiteral("2025-01-31T12:00:00Z"), Qt::ISODate);
    QString error;
    for (int i = 0; i < backup::History::kMaxSnapshots + 5; ++i)
      QVERIFY2(!h.Save(b, QStringLiteral("COM3"), backup::History::kFirstRead, &error, start.addSecs(i)).isEmpty(),
               qPrintable(error));
    const auto list = h.List();
    QCOMPARE(int(list.size()), backup::History::kMaxSnapshots);
    QCOMPARE(list.front().time, start.addSecs(backup::History::kMaxSnapshots + 4));
    QCOMPARE(list.back().time, start.addSecs(5));
    QCOMPARE(list.front().profiles, QList<int>{1});
  }

  // A store that cannot be written never stops the user's action.
  void historyFailureDoesNotBlock() {
    Window w;
    QFile blocker(w.File(QStringLiteral("history")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));   // a file where the folder would be
    blocker.close();
    QStringList failures;
    QObject::connect(&w.Backups(), &backups::Backups::HistoryFailed, [&](const QString& m) { failures << m; });
    w.Read();
    QCOMPARE(failures.size(), 1);
    QVERIFY(!w.rig.form->Panel1->isHidden());   // the page was read and shown
    w.rig.form->Button3->click();
    w.rig.Settle();
    QCOMPARE(w.rig.sim.Counters().eepromWrites, std::uint64_t(1));
    QCOMPARE(failures.size(), 3);   // before and after the write
    QVERIFY2(failures.first().contains(QStringLiteral("cannot create the folder")), qPrintable(failures.first()));
  }

  // ---- not yet stored ---------------------------------------------------------------------

  // An edit the controller took: EEPROM WRITE is bold with its tooltip, and
  // closing the window asks once; Cancel keeps it open, and "Close without
  // storing" closes with no EEPROM write. A signal's close does not ask.
  void closingWithEditsNotStoredAsks() {
    Window w;
    w.window->show();
    w.Read();
    QVERIFY(!w.rig.form->Button3->font().bold());
    w.rig.form->Edit[5]->setText(QStringLiteral("1900"));
    QVERIFY(WaitFor([&] { return w.Backups().NotYetStored(); }));
    QVERIFY(w.rig.form->Button3->font().bold());
    QCOMPARE(w.rig.form->Button3->text(), QStringLiteral("EEPROM WRITE"));
    QCOMPARE(w.rig.form->Button3->toolTip(),
             QStringLiteral("Edits sent but not stored: they are lost when the controller loses power"));

    AnswerNextBox(QStringLiteral("Cancel"));
    QVERIFY(!w.window->close());
    QVERIFY(w.window->isVisible() && w.rig.form->AfComPort1->Connected());
    AnswerNextBox(QStringLiteral("Close without storing"));
    QVERIFY(w.window->close());
    QVERIFY(!w.rig.form->AfComPort1->Connected());
    QCOMPARE(w.rig.sim.Counters().eepromWrites, std::uint64_t(0));
  }

  // An edit still counting down when the window is closed goes to the
  // controller first, and the question is asked for it as for any edit not
  // stored: "Store to EEPROM" stores it, Cancel keeps the window open.
  void closingRightAfterAnEditAsks_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("eepromWrites");
    QTest::newRow("store") << "Store to EEPROM" << true << 1;
    QTest::newRow("cancel") << "Cancel" << false << 0;
  }
  void closingRightAfterAnEditAsks() {
    QFETCH(QString, answer);
    QFETCH(bool, closed);
    QFETCH(int, eepromWrites);
    Window w;
    w.window->show();
    w.Read();
    w.rig.form->Edit[5]->setText(QStringLiteral("1900"));   // S2 Max; its countdown runs
    QVERIFY(w.rig.form->ChangeCountdown > 0);
    AnswerNextBox(answer);
    QCOMPARE(w.window->close(), closed);
    QCOMPARE(w.window->isVisible(), !closed);
    w.rig.Settle();
    QCOMPARE(FieldNamed("S2 Max").Get(EngineImages(w.rig.sim, 0)), 1900);
    QCOMPARE(w.rig.sim.Counters().eepromWrites, std::uint64_t(eepromWrites));
  }

  // A battery field records its typing when it is left: closing the window
  // leaves it, so the typing is asked about and stored as any edit. Typing
  // that leaves a place of "Scale" unfilled is refused as on any exit, and
  // the window stays open.
  void closingFromABatteryFieldKeepsItsTyping_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("held");   // the field as the controller holds it
    QTest::newRow("Warning 1 typed") << 2 << "Ctrl+A 7" << true << 70;
    QTest::newRow("Scale unfinished") << 1 << "Ctrl+A BS" << false << 131;
  }
  void closingFromABatteryFieldKeepsItsTyping() {
    QFETCH(int, field);
    QFETCH(QString, keys);
    QFETCH(bool, closed);
    QFETCH(int, held);
    Window w;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.Read();
    w.rig.form->TabControl1->SetTabIndex(TForm1::kMiscTab);
    QLineEdit* edit = w.rig.form->MaskEdit[field];
    QTest::mouseClick(edit, Qt::LeftButton);
    PressKeys(edit, keys);
    if (closed) AnswerNextBox(QStringLiteral("Store to EEPROM"));
    QCOMPARE(w.window->close(), closed);
    w.rig.Wait(500);   // past a countdown's end (the misc page polls on: never quiet)
    const Field& f = FieldNamed(field == 2 ? "Warning 1" : "Scale");
    QCOMPARE(f.Get(EngineImages(w.rig.sim, 0)), held);
    QCOMPARE(w.rig.sim.Counters().eepromWrites, std::uint64_t(closed ? 1 : 0));
    QCOMPARE(w.rig.env.TakeErrors(),
             closed ? QStringList() : QStringList{"Invalid input value.  Use escape key to abandon changes."});
  }

  // Save Backup and Open Backup push an edit still counting down before
  // their steps take the line, which then take its acknowledgement too: the
  // edit is not stored all the same, and EEPROM WRITE says so.
  void editPushedBeforeTheStepsIsNotYetStored_data() {
    QTest::addColumn<bool>("open");
    QTest::newRow("Save Backup") << false;
    QTest::newRow("Open Backup") << true;
  }
  void editPushedBeforeTheStepsIsNotYetStored() {
    QFETCH(bool, open);
    Window w;
    w.window->show();
    w.Read();
    const QString file = w.File(QStringLiteral("backup.json"));
    if (open) QVERIFY(w.Backups().SaveBackupTo(file));
    w.rig.form->Edit[5]->setText(QStringLiteral("1900"));   // S2 Max; its countdown runs
    QVERIFY(w.rig.form->ChangeCountdown > 0);
    if (open) {
      w.Backups().OpenBackupFile(file);
      QVERIFY(w.Backups().Comparison()->isVisible());
      w.Backups().Comparison()->reject();
    } else {
      QVERIFY(w.Backups().SaveBackupTo(file));
    }
    w.rig.Settle();
    QCOMPARE(FieldNamed("S2 Max").Get(EngineImages(w.rig.sim, 0)), 1900);
    QVERIFY(w.Backups().NotYetStored());
    QVERIFY(w.rig.form->Button3->font().bold());
  }

  void closingAsSignalledDoesNotAsk() {
    Window w;
    w.window->show();
    w.Read();
    w.rig.form->Edit[5]->setText(QStringLiteral("1900"));
    QVERIFY(WaitFor([&] { return w.Backups().NotYetStored(); }));
    w.window->CloseWithoutAsking();   // a box would fail the test: none is answered
    QVERIFY(!w.window->isVisible());
    QVERIFY(!w.rig.form->AfComPort1->Connected());
  }

  // ---- a backup opened as a controller ---------------------------------------------------------

  // The simulated controller holds the file's profiles and its active
  // profile, and the window shows the file's values.
  void simulatedControllerFromABackup() {
    QTemporaryDir dir;
    Backup b;
    b.written = QStringLiteral("2025-01-31T12:00:00Z");
    b.program = QStringLiteral("test");
    b.activeProfile = 2;
    ProfileImages images{SimEngine::DefaultServoConf(2), SimEngine::DefaultMiscConf(2)};
    FieldNamed("S2 Max").Set(images, 1777);
    b.profiles = {{2, images}};
    const QString file = dir.filePath(QStringLiteral("setup.json"));
    QString error;
    QVERIFY(backup::WriteFileAtomically(file, backup::WriteBackup(b), &error));

    TestEnv env;
    SimOptions o;
    QVERIFY(LoadSimProfiles(file, &o, &error));
    o.comNumber = SimRig::kCom;
    o.portDir = env.PortDir().toStdString();
    SimController sim;
    QVERIFY(sim.Start(o, &error));
    TForm1 form;
    form.PreselectPort(SimRig::kCom);
    form.Button1Click();
    form.Button2Click();
    QVERIFY(WaitFor([&] { return form.Edit[5]->text() == QLatin1String("1777"); }));
    QCOMPARE(form.RadioGroup1->ItemIndex(), 2);
    form.Button1Click();
    sim.Stop();
  }

  // A bad file: the reader's message and exit code 2, from both programs.
  void programsRefuseABadFile_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("trimdeck") << QStringLiteral(TRIMDECK_PROGRAM) << QStringList{"--simulate"};
    QTest::newRow("trimdeck-sim") << QStringLiteral(TRIMDECK_SIM_PROGRAM) << QStringList{"--from"};
  }
  void programsRefuseABadFile() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bad.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{}");
    f.close();
    QProcess p;
    p.start(program, args << file);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(file + QStringLiteral(": ")), qPrintable(err));
  }
};

TRIMDECK_TEST_MAIN(TestBackups)
#include "test_backups.moc"
