// The misc configuration page: filling it from the misc and analog replies,
// the edits into MiscConf, the exits of the declination and battery fields,
// and one edit pushed to a controller on a pseudo-terminal.

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTabBar>
#include <QTest>
#include <memory>
#include <optional>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/widgets/MaskEdit.h"
#include "platform/widgets/SpinButton.h"
#include "tests/fixtures/FormRig.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/Keys.h"
#include "tests/fixtures/LocaleScope.h"
#include "tests/fixtures/RealErrorBox.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

namespace {

// PowerTrigger 800, MinThrottle 1100, DeviceMaxThrottle 2000, RthAltitude 30,
// FailsafeThrottle 1132, ArmedCount 5, LifeTime 123456, MagDeclination -10,
// scale 131, thresholds 105, 100, 90.
const QByteArray kExample = QByteArray::fromHex("20034C04D0071E006C04050040E20100F6FF8369645A");

QByteArray with(QByteArray image, int at, const char* hex) {
  const QByteArray bytes = QByteArray::fromHex(hex);
  image.replace(at, bytes.size(), bytes);
  return image;
}

std::vector<std::uint8_t> toVector(const QByteArray& b) { return {b.begin(), b.end()}; }

QByteArray image(const TForm1& f) {
  return QByteArray(reinterpret_cast<const char*>(f.MiscConf), proto::kMiscConfSize);
}

// A reply arrives; the poll timer its handling started is stopped again so
// no tick runs in the test.
void deliver(TForm1& f, std::uint8_t command, const QByteArray& payload) {
  DeliverReply(f, command, toVector(payload));
  f.Timer1->SetEnabled(false);
}

// The twelve configuration texts, in the order of the misc image.
QStringList shown(const TForm1& f) {
  return {f.Edit[30]->text(),     f.Edit[31]->text(),     f.Edit[25]->text(),     f.Edit[26]->text(),
          f.Edit[27]->text(),     f.Edit[28]->text(),     f.Edit[29]->text(),     f.MaskEdit[6]->text(),
          f.MaskEdit[1]->text(),  f.MaskEdit[2]->text(),  f.MaskEdit[3]->text(),  f.MaskEdit[4]->text()};
}

const QStringList kExampleTexts = {"800",     "1100",  "2000", "30",   "1132", "5",
                                   "123456",  "-1.00", "131",  "10.5", "10.0", "9.0"};

// The window with the misc tab selected.
struct Page {
  TestEnv env;
  TForm1 f;
  Page() { f.TabControl1->SetTabIndex(1); }
  void Exit(int field) {
    ErrorBox::Run([&] { f.MaskEdit[field]->SimulateExit(); });
  }
};

// The two pushes that follow a recorded edit.
QByteArray pushes(const QByteArray& conf) {
  return RequestFrame(cmdSetMiscConf, toVector(conf)) + RequestFrame(cmdSetMiscConfB, toVector(conf));
}

// The window on screen with the misc page filled from a reply and its port
// open on a pseudo-terminal; the poll timer is left off, so a test runs the
// ticks itself and reads what the controller receives.
struct Shown : FormRig {
  explicit Shown(const QByteArray& conf) : FormRig(6) {
    f.TabControl1->SetTabIndex(1);
    deliver(f, cmdMiscConf, conf);
    f.show();
  }
  bool Active() { return QTest::qWaitForWindowActive(&f); }
  // Into a field the user's way: Tab from the control before it.
  bool TabInto(QWidget* field) {
    QWidget* before = field->previousInFocusChain();
    while (!(before->focusPolicy() & Qt::TabFocus) || !before->isVisible() || !before->isEnabled())
      before = before->previousInFocusChain();
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    return field->hasFocus();
  }
  // Three poll ticks: as many as a recorded edit waits before its push.
  QByteArray Ticks() {
    for (int i = 0; i < 3; ++i) f.Timer1Timer();
    f.Timer1->SetEnabled(false);
    return pty.ReadQuiet();
  }
};

// A field's offset in the misc image.
int offsetOf(int field) { return field == 6 ? 16 : field == 1 ? 18 : 17 + field; }

void useCommaLocale() { QLocale::setDefault(LocaleScope::Comma()); }

}  // namespace

class TestMisc : public TestSuite {
  Q_OBJECT

  std::optional<LocaleScope> m_locale;   // a point locale unless a test says otherwise

 private slots:
  void init() { m_locale.emplace(LocaleScope::Point()); }
  void cleanup() {
    m_locale.reset();
    TestSuite::cleanup();
  }

  // The page as laid out: parent, place and size, start text, spin range and
  // start position, and the read-only, disabled and tab-stop settings.
  void pageLayout_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("geometry");   // x,y (labels) or x,y,w,h
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("extra");
    QTest::newRow("GroupBox3") << "Panel2" << "16,8,313,89" << "Read / Write " << "";
    QTest::newRow("GroupBox2") << "Panel2" << "192,104,137,137" << "Read Only " << "";
    QTest::newRow("GroupBox4") << "Panel2" << "16,117,161,124" << "Battery " << "";
    QTest::newRow("Label16") << "GroupBox3" << "8,20" << "PowerTrigger" << "";
    QTest::newRow("Edit30") << "GroupBox3" << "96,15,41,21" << "0" << "";
    QTest::newRow("UpDown33") << "GroupBox3" << "137,15,15,21" << "" << "0..32767@0 buddy=Edit30";
    QTest::newRow("Label19") << "GroupBox3" << "7,42" << "F/S RTH Altitude" << "";
    QTest::newRow("Edit26") << "GroupBox3" << "96,38,41,21" << "0" << "";
    QTest::newRow("UpDown41") << "GroupBox3" << "137,38,15,21" << "" << "0..100@0 buddy=Edit26";
    QTest::newRow("Label23") << "GroupBox3" << "8,65" << "Mag Declination" << "";
    QTest::newRow("MaskEdit6") << "GroupBox3" << "96,61,41,19" << "0" << "ro";
    QTest::newRow("UpDown35") << "GroupBox3" << "136,61,16,20" << "" << "-360..360@0";
    QTest::newRow("Label17") << "GroupBox3" << "170,18" << "Min Throttle" << "";
    QTest::newRow("Edit31") << "GroupBox3" << "248,14,41,21" << "1000" << "";
    QTest::newRow("UpDown34") << "GroupBox3" << "289,14,15,21" << "" << "1000..1600@1000 buddy=Edit31";
    QTest::newRow("Label20") << "GroupBox3" << "170,41" << "Failsafe Throttle" << "";
    QTest::newRow("Edit27") << "GroupBox3" << "248,38,41,21" << "1000" << "";
    QTest::newRow("UpDown40") << "GroupBox3" << "289,38,15,21" << "" << "1000..1800@1000 buddy=Edit27";
    QTest::newRow("Label18") << "GroupBox2" << "7,23" << "Max Throttle" << "";
    QTest::newRow("Edit25") << "GroupBox2" << "78,21,43,21" << "0" << "ro";
    QTest::newRow("Label21") << "GroupBox2" << "5,45" << "Armed Count" << "";
    QTest::newRow("Edit28") << "GroupBox2" << "78,43,43,21" << "0" << "ro";
    QTest::newRow("Label22") << "GroupBox2" << "6,67" << "LifeTime" << "";
    QTest::newRow("Edit29") << "GroupBox2" << "54,65,67,21" << "0" << "ro";
    QTest::newRow("Label32") << "GroupBox2" << "5,90" << "Power Meter" << "";
    QTest::newRow("Edit33") << "GroupBox2" << "78,87,43,21" << "0" << "ro";
    QTest::newRow("Label33") << "GroupBox2" << "4,113" << "Receiver RSSI" << "";
    QTest::newRow("Edit34") << "GroupBox2" << "78,110,43,21" << "0" << "ro";
    QTest::newRow("Label24") << "GroupBox4" << "8,23" << "Scale" << "";
    QTest::newRow("MaskEdit1") << "GroupBox4" << "41,20,29,21" << "" << "";
    QTest::newRow("UpDown36") << "GroupBox4" << "70,20,16,21" << "" << "0..255@0 buddy=MaskEdit1";
    QTest::newRow("Edit37") << "GroupBox4" << "103,20,34,21" << "00.0" << "ro nts";   // enabled: selectable for copying
    QTest::newRow("Label28") << "GroupBox4" << "140,20" << "V" << "v16";
    QTest::newRow("Label25") << "GroupBox4" << "8,52" << "Warning 1" << "";
    QTest::newRow("MaskEdit2") << "GroupBox4" << "66,50,39,21" << "  . " << "";
    QTest::newRow("UpDown37") << "GroupBox4" << "105,50,16,19" << "" << "0..255@0";
    QTest::newRow("Label29") << "GroupBox4" << "125,51" << "V" << "v16";
    QTest::newRow("Label26") << "GroupBox4" << "8,76" << "Warning 2" << "";
    QTest::newRow("MaskEdit3") << "GroupBox4" << "66,73,39,21" << "  . " << "";
    QTest::newRow("UpDown38") << "GroupBox4" << "105,73,16,19" << "" << "0..255@0";
    QTest::newRow("Label30") << "GroupBox4" << "125,73" << "V" << "v16";
    QTest::newRow("Label27") << "GroupBox4" << "8,99" << "Crit. Alarm" << "";
    QTest::newRow("MaskEdit4") << "GroupBox4" << "66,96,39,21" << "  . " << "";
    QTest::newRow("UpDown39") << "GroupBox4" << "105,95,16,19" << "" << "0..255@0";
    QTest::newRow("Label31") << "GroupBox4" << "125,95" << "V" << "v16";
  }
  void pageLayout() {
    QFETCH(QString, parent);
    QFETCH(QString, geometry);
    QFETCH(QString, text);
    QFETCH(QString, extra);
    TestEnv env;
    TForm1 f;
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    auto* w = f.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->parentWidget()->objectName(), parent);
    const QStringList g = geometry.split(QLatin1Char(','));
    QCOMPARE(w->pos(), QPoint(g[0].toInt(), g[1].toInt()));
    if (g.size() == 4) QCOMPARE(w->size(), QSize(g[2].toInt(), g[3].toInt()));
    if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), text);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      if (!text.isEmpty() || name != QLatin1String("MaskEdit1")) QCOMPARE(e->text(), text);
      QCOMPARE(e->isReadOnly(), extra.contains(QLatin1String("ro")));
      QCOMPARE(e->isEnabled(), !extra.contains(QLatin1String("dis")));
      QCOMPARE(bool(e->focusPolicy() & Qt::TabFocus), !extra.contains(QLatin1String("nts")));
    }
    if (auto* b = qobject_cast<QGroupBox*>(w)) QCOMPARE(b->title(), text);
    if (auto* spin = qobject_cast<SpinButton*>(w)) {
      const QString range = extra.section(QLatin1Char(' '), 0, 0);
      QCOMPARE(QStringLiteral("%1..%2@%3").arg(spin->Min()).arg(spin->Max()).arg(spin->HeldPosition()), range);
      QCOMPARE(spin->Increment(), 1);
    }
    if (extra.contains(QLatin1String("v16"))) QCOMPARE(w->font().pixelSize(), 16);
    else if (qobject_cast<QLabel*>(w)) QCOMPARE(w->font().pixelSize(), 11);
  }

  // A bound spin writes its field; an unbound one leaves its field alone.
  // The read-only fields look and behave read-only: on the window's
  // background with no caret, taking no typing, and still selectable for
  // copying (by click and keyboard, the battery voltage too).
  void readOnlyFields_data() {
    QTest::addColumn<int>("edit");
    QTest::addColumn<QString>("text");
    QTest::newRow("Max Throttle") << 25 << "2000";
    QTest::newRow("Armed Count") << 28 << "5";
    QTest::newRow("LifeTime") << 29 << "123456";
    QTest::newRow("Power Meter") << 33 << "4660";
    QTest::newRow("Receiver RSSI") << 34 << "1023";
    QTest::newRow("battery voltage") << 37 << "12.6";
  }
  void readOnlyFields() {
    QFETCH(int, edit);
    QFETCH(QString, text);
    TestEnv env;
    TForm1 f;
    f.show();
    f.Panel2->show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QLineEdit* e = f.Edit[edit];
    e->setText(text);
    QVERIFY(e->isReadOnly());
    QVERIFY(e->isEnabled());
    const QRect inside = e->rect().adjusted(3, 4, -4, -4);   // within the frame
    auto drawn = [&] {
      QTest::qWait(20);
      const QImage i = e->grab().toImage();
      return i.copy(QRect(inside.topLeft() * i.devicePixelRatio(), inside.size() * i.devicePixelRatio()));
    };
    const QImage unfocused = drawn();
    // Clicked right of its text: the focus, the caret's place at the end.
    QTest::mouseClick(e, Qt::LeftButton, Qt::NoModifier, QPoint(e->width() - 6, e->height() / 2));
    QVERIFY(e->hasFocus());
    QTest::keyClicks(e, QStringLiteral("7"));
    QTest::keyClick(e, Qt::Key_Backspace);
    QCOMPARE(e->text(), text);
    // No caret: focused, the inside is drawn as before, for as long as a
    // caret would blink.
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(drawn(), unfocused);
      QTest::qWait(QApplication::cursorFlashTime() / 4);
    }
    // Right of the text, the window's own colour.
    const QImage i = e->grab().toImage();
    const QColor window = f.palette().color(QPalette::Active, QPalette::Window);
    const int from = e->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() + 2;
    QVERIFY(from < inside.right());
    for (int x = from; x < inside.right(); ++x)
      QCOMPARE(i.pixelColor(QPoint(x, e->height() / 2) * i.devicePixelRatio()).rgb(), window.rgb());
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(e->selectedText(), text);
  }

  void boundAndUnboundSpins() {
    TestEnv env;
    TForm1 f;
    for (int n : {33, 41, 34, 40, 36}) f.UpDown[n]->SetPosition(f.UpDown[n]->Min() + 7);
    QCOMPARE((QStringList{f.Edit[30]->text(), f.Edit[26]->text(), f.Edit[31]->text(), f.Edit[27]->text(),
                          f.MaskEdit[1]->text()}),
             (QStringList{"7", "7", "1007", "1007", "7"}));
    for (int n : {35, 37, 38, 39}) f.UpDown[n]->SetPosition(5);
    QCOMPARE((QStringList{f.MaskEdit[6]->text(), f.MaskEdit[2]->text(), f.MaskEdit[3]->text(), f.MaskEdit[4]->text()}),
             (QStringList{"0", "  . ", "  . ", "  . "}));
  }

  void miscReply_fillsPage_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("maxThrottle");
    QStringList t;
    QTest::newRow("example") << kExample << kExampleTexts << 2000;
    t = kExampleTexts;
    t[1] = "1000";
    QTest::newRow("min throttle below its range") << with(kExample, 2, "8403") << t << 2000;
    t = kExampleTexts;
    t[0] = "0";
    QTest::newRow("power trigger with top bit") << with(kExample, 0, "0090") << t << 2000;
    t = kExampleTexts;
    t[2] = "-32768";
    QTest::newRow("device max throttle 0x8000") << with(kExample, 4, "0080") << t << 32768;
    t = kExampleTexts;
    t[7] = "36.00";
    QTest::newRow("declination above its range") << with(kExample, 16, "9001") << t << 2000;
    QTest::newRow("long reply cut to 22 bytes") << kExample + QByteArray::fromHex("AABB") << kExampleTexts << 2000;
    QTest::newRow("short reply, rest zero")
        << QByteArray::fromHex("20034C04")
        << QStringList{"800", "1100", "0", "0", "1000", "0", "0", "0.00", "0", "0.0", "0.0", "0.0"} << 0;
  }
  void miscReply_fillsPage() {
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, texts);
    QFETCH(int, maxThrottle);
    Page p;
    deliver(p.f, cmdMiscConf, payload);
    QCOMPARE(shown(p.f), texts);
    QCOMPARE(int(p.f.MaxThrottle), maxThrottle);
    // The controller's values are kept, also where the page shows a bound.
    QByteArray expected = payload.left(22);
    expected.append(22 - expected.size(), '\0');
    QCOMPARE(image(p.f), expected);
    QCOMPARE(p.f.MiscConfLoaded, std::uint8_t(1));
    QVERIFY(p.f.Panel2->isVisibleTo(&p.f));
    QCOMPARE(p.f.StatusBar1->text(), QStringLiteral("Misc Configuration readed..."));
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(0));
    QCOMPARE(p.f.Updating, std::uint8_t(0));
  }

  void analogReply_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("comma");
    QTest::addColumn<QStringList>("texts");   // Edit37, Edit33, Edit34
    QTest::newRow("example") << QByteArray::fromHex("7E3412FFFF") << false << QStringList{"12.6", "4660", "1023"};
    QTest::newRow("voltage 5, rssi low 10 bits") << QByteArray::fromHex("050000FF05") << false
                                                 << QStringList{"0.5", "0", "511"};
    QTest::newRow("voltage 0") << QByteArray::fromHex("00") << false << QStringList{"0.0", "0", "0"};
    QTest::newRow("point in a comma locale") << QByteArray::fromHex("7E3412FFFF") << true
                                             << QStringList{"12.6", "4660", "1023"};
  }
  void analogReply() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, comma);
    QFETCH(QStringList, texts);
    if (comma) useCommaLocale();
    Page p;
    deliver(p.f, cmdAnalog, payload);
    QCOMPARE((QStringList{p.f.Edit[37]->text(), p.f.Edit[33]->text(), p.f.Edit[34]->text()}), texts);
    QCOMPARE(image(p.f), QByteArray(22, '\0'));
    QCOMPARE(p.f.StatusBar1->text(), QString());
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(0));
  }

  // Any edit of the box rewrites its four fields from the spins: values shown
  // at a bound replace the controller's.
  void readWriteEdit_rewritesAllFour() {
    Page p;
    const QByteArray conf = with(with(kExample, 0, "0090"), 2, "8403");
    deliver(p.f, cmdMiscConf, conf);
    p.f.Edit[26]->selectAll();
    QTest::keyClicks(p.f.Edit[26], "42");
    QCOMPARE(image(p.f), with(with(with(conf, 0, "0000"), 2, "E803"), 6, "2A00"));
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(3));
  }

  void edit31_typedKeyByKey() {
    Page p;
    deliver(p.f, cmdMiscConf, kExample);
    p.f.Edit[31]->clear();
    const QList<std::pair<char, int>> steps = {{'1', 1100}, {'0', 1100}, {'0', 1100}, {'0', 1000}};
    for (auto [key, minThrottle] : steps) {
      p.f.ChangeCountdown = 0;
      QTest::keyClick(p.f.Edit[31], key);
      QCOMPARE(p.f.MiscConf[2] | (p.f.MiscConf[3] << 8), minThrottle);
      QCOMPARE(p.f.ChangeCountdown, std::uint8_t(3));
    }
    QCOMPARE(p.f.Edit[31]->text(), QStringLiteral("1000"));
  }

  // Before a misc reply (or after closing) typing records nothing, while the
  // spins' handlers still write the image.
  void notLoaded_onlyTypingIgnored() {
    Page p;
    QTest::keyClicks(p.f.Edit[30], "7");
    QCOMPARE(image(p.f), QByteArray(22, '\0'));
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(0));
    QTest::keyClick(p.f.MaskEdit[2], Qt::Key_Up);
    QCOMPARE(int(p.f.MiscConf[19]), 1);
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(3));
  }

  // A reply refills every field, also one whose typed text its spin never
  // took, so the next edit cannot carry the typed value to the controller.
  void replyReplacesTextTypedBeforeLoading() {
    Page p;
    p.f.Edit[26]->selectAll();
    QTest::keyClicks(p.f.Edit[26], "55");   // RTH altitude, nothing loaded
    QTest::keyClicks(p.f.Edit[27], "x");    // not a number at all
    deliver(p.f, cmdMiscConf, with(kExample, 6, "0000"));   // RTH altitude 0, the spin's own value
    QCOMPARE(p.f.Edit[26]->text(), QStringLiteral("0"));
    QCOMPARE(p.f.Edit[27]->text(), QStringLiteral("1132"));
    QTest::keyClicks(p.f.Edit[30], "1");
    QCOMPARE(int(p.f.MiscConf[6]), 0);
  }

  void arrowKeys_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("value");   // signed 16-bit at 16, else one byte
    QTest::addColumn<int>("countdown");
    QTest::newRow("declination up from -1.00") << 6 << kExample << int(Qt::Key_Up) << "-0.90" << 16 << -9 << 3;
    QTest::newRow("declination down at -36.00")
        << 6 << with(kExample, 16, "98FE") << int(Qt::Key_Down) << "-36.00" << 16 << -360 << 3;
    QTest::newRow("warning 1 up at 25.5")
        << 2 << with(kExample, 19, "FF") << int(Qt::Key_Up) << "25.5" << 19 << 255 << 3;
    QTest::newRow("warning 2 down") << 3 << kExample << int(Qt::Key_Down) << "9.9" << 20 << 99 << 3;
    QTest::newRow("critical up") << 4 << kExample << int(Qt::Key_Up) << "9.1" << 21 << 91 << 3;
    QTest::newRow("critical down at 0.0")
        << 4 << with(kExample, 21, "00") << int(Qt::Key_Down) << "0.0" << 21 << 0 << 3;
    QTest::newRow("other key") << 2 << kExample << int(Qt::Key_Left) << "10.5" << 19 << 105 << 0;
    QTest::newRow("scale up in its bound field") << 1 << kExample << int(Qt::Key_Up) << "132" << 18 << 132 << 3;
    QTest::newRow("scale up at 255, bound spin raises nothing")
        << 1 << with(kExample, 18, "FF") << int(Qt::Key_Up) << "255" << 18 << 255 << 0;
  }
  void arrowKeys() {
    QFETCH(int, field);
    QFETCH(QByteArray, payload);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, at);
    QFETCH(int, value);
    QFETCH(int, countdown);
    Page p;
    deliver(p.f, cmdMiscConf, payload);
    QTest::keyClick(p.f.MaskEdit[field], Qt::Key(key));
    QCOMPARE(p.f.MaskEdit[field]->text(), text);
    const int stored = at == 16 ? int(std::int16_t(p.f.MiscConf[16] | (p.f.MiscConf[17] << 8))) : p.f.MiscConf[at];
    QCOMPARE(stored, value);
    QCOMPARE(int(p.f.ChangeCountdown), countdown);
    // Nothing else in the image moves.
    QByteArray rest = image(p.f), before = payload;
    rest.remove(at, at == 16 ? 2 : 1);
    before.remove(at, at == 16 ? 2 : 1);
    QCOMPARE(rest, before);
  }

  // Leaving any of the five fields rewrites bytes 16..21 from the spins even
  // when nothing was changed, and refills the page.
  void exitUnchanged_rewritesBytes16To21_data() {
    QTest::addColumn<int>("field");
    for (int n : {6, 1, 2, 3, 4}) QTest::addRow("MaskEdit%d", n) << n;
  }
  void exitUnchanged_rewritesBytes16To21() {
    QFETCH(int, field);
    Page p;
    // Declination 400 shows at its bound 36.00; MinThrottle 900 lies outside
    // the exit's bytes and stays.
    const QByteArray conf = with(with(kExample, 16, "9001"), 2, "8403");
    deliver(p.f, cmdMiscConf, conf);
    p.Exit(field);
    QCOMPARE(image(p.f), with(conf, 16, "6801"));
    QCOMPARE(p.f.MaskEdit[6]->text(), QStringLiteral("36.00"));
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(3));
  }

  void repeatedExits_neverDrift_data() {
    QTest::addColumn<bool>("comma");
    QTest::newRow("point") << false;
    QTest::newRow("comma") << true;
  }
  void repeatedExits_neverDrift() {
    QFETCH(bool, comma);
    if (comma) useCommaLocale();
    Page p;
    deliver(p.f, cmdMiscConf, kExample);
    for (int d = -360; d <= 360; ++d) {
      const int v = (d + 360) % 256;
      QByteArray conf = kExample;
      conf[16] = char(d & 0xFF);
      conf[17] = char((d >> 8) & 0xFF);
      conf[19] = char(v);
      conf[20] = char(255 - v);
      conf[21] = char((v * 7) % 256);
      std::memcpy(p.f.MiscConf, conf.constData(), 22);
      p.f.ShowMiscConf();
      const QStringList texts = shown(p.f);
      for (int i = 0; i < 3; ++i) p.Exit(2);
      QCOMPARE(image(p.f), conf);
      QCOMPARE(shown(p.f), texts);
    }
  }

  // A text that does not parse stops the exit at its field: spins set before
  // it keep their new positions, the image, texts and countdown stay.
  void exitUnparsable_stopsAtField_data() {
    QTest::addColumn<QStringList>("texts");     // MaskEdit2, 3, 4, 6
    QTest::addColumn<QString>("error");
    QTest::addColumn<QList<int>>("positions");  // UpDown37, 38, 39, 35
    QTest::newRow("blank inside the second")
        << QStringList{"12.0", "1 0.0", "5.0", "2.00"} << "'1 0.0' is not a valid floating point value."
        << QList<int>{120, 100, 90, -10};
    QTest::newRow("comma in the last") << QStringList{"12.0", "11.0", "5.0", "2,00"}
                                       << "'2,00' is not a valid floating point value."
                                       << QList<int>{120, 110, 50, -10};
    QTest::newRow("empty first") << QStringList{"", "11.0", "5.0", "2.00"}
                                 << "'' is not a valid floating point value." << QList<int>{105, 100, 90, -10};
  }
  void exitUnparsable_stopsAtField() {
    QFETCH(QStringList, texts);
    QFETCH(QString, error);
    QFETCH(QList<int>, positions);
    Page p;
    deliver(p.f, cmdMiscConf, kExample);
    const int fields[] = {2, 3, 4, 6};
    for (int i = 0; i < 4; ++i) p.f.MaskEdit[fields[i]]->setText(texts[i]);
    p.Exit(6);
    QCOMPARE(p.env.TakeErrors(), QStringList{error});
    QCOMPARE((QList<int>{p.f.UpDown[37]->HeldPosition(), p.f.UpDown[38]->HeldPosition(),
                         p.f.UpDown[39]->HeldPosition(), p.f.UpDown[35]->HeldPosition()}),
             positions);
    QCOMPARE(image(p.f), kExample);
    for (int i = 0; i < 4; ++i) QCOMPARE(p.f.MaskEdit[fields[i]]->text(), texts[i]);
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(0));
  }

  void commaLocale_textsAndParse() {
    useCommaLocale();
    Page p;
    deliver(p.f, cmdMiscConf, kExample);
    QCOMPARE((QStringList{p.f.MaskEdit[6]->text(), p.f.MaskEdit[2]->text(), p.f.MaskEdit[3]->text(),
                          p.f.MaskEdit[4]->text()}),
             (QStringList{"-1,00", "10,5", "10,0", "9,0"}));
    p.f.MaskEdit[2]->setText(QStringLiteral("12,3"));
    p.Exit(2);
    QCOMPARE(int(p.f.MiscConf[19]), 123);
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(3));
    p.f.ChangeCountdown = 0;
    p.f.MaskEdit[3]->setText(QStringLiteral("12.3"));
    p.Exit(3);
    QCOMPARE(p.env.TakeErrors(), QStringList{"'12.3' is not a valid floating point value."});
    QCOMPARE(int(p.f.MiscConf[20]), 100);
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(0));
  }

  // The scale field with a required position emptied cannot be left; the
  // exit handler does not run.
  void scaleField_refusedExit() {
    Page p;
    deliver(p.f, cmdMiscConf, with(kExample, 16, "9001"));
    QTest::keyClick(p.f.MaskEdit[1], Qt::Key_Backspace);
    QCOMPARE(p.f.MaskEdit[1]->text(), QStringLiteral("130"));   // the cleared place shows 0
    p.Exit(1);
    QCOMPARE(p.env.TakeErrors(), QStringList{"Invalid input value.  Use escape key to abandon changes."});
    QCOMPARE(image(p.f), with(kExample, 16, "9001"));
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(0));
  }

  // Keys into the two kinds of masked field: the text they leave; after Tab
  // the text shown, the byte recorded in MiscConf and carried by both pushes,
  // and, for a value the field does not take, the status line.
  void maskedFieldKeys_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("reply");      // the field's byte in the misc reply
    QTest::addColumn<QString>("written"); // then written into the field by the program
    QTest::addColumn<QString>("keys");   // after Tab into the field, see PressKeys
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("left");   // shown once the field is left
    QTest::addColumn<int>("recorded");
    QTest::addColumn<QString>("status");
    const QString none;
    QTest::newRow("crit: empty field") << 4 << 90 << "  . " << "125" << "12.5" << "12.5" << 125 << none;
    QTest::newRow("crit: holding 0.0") << 4 << 0 << QString() << "125" << "12.5" << "12.5" << 125 << none;
    QTest::newRow("crit: holding 10.5, typed over") << 4 << 105 << QString() << "125" << "12.5" << "12.5" << 125 << none;
    QTest::newRow("crit: holding 10.5, overwrite at the start")
        << 4 << 105 << QString() << "Home 2" << "20.5" << "20.5" << 205 << none;
    QTest::newRow("crit: Backspace over the point")
        << 4 << 125 << QString() << "End BS BS 7" << "17.0" << "17.0" << 170 << none;
    QTest::newRow("crit: paste 125") << 4 << 105 << QString() << "Paste=125" << "12.5" << "12.5" << 125 << none;
    QTest::newRow("crit: paste 1.25") << 4 << 105 << QString() << "Paste=1.25" << "01.2" << "1.2" << 12 << none;
    QTest::newRow("crit: typing past the last place")
        << 4 << 125 << QString() << "End 7" << "12.5" << "12.5" << 125 << none;
    QTest::newRow("crit: more digits than places") << 4 << 105 << QString() << "12345" << "12.3" << "12.3" << 123 << none;
    QTest::newRow("crit: the point after one digit") << 4 << 105 << QString() << "9.5" << "09.5" << "9.5" << 95 << none;
    // The point aligns what was typed since entering, whatever the program
    // wrote in the places between.
    QTest::newRow("warning 1: 9.5 at the start of 10.5")
        << 2 << 105 << QString() << "Home 9.5" << "09.5" << "9.5" << 95 << none;
    QTest::newRow("warning 1: 1.2 at the start of 10.5, the same first digit")
        << 2 << 105 << QString() << "Home 1.2" << "01.2" << "1.2" << 12 << none;
    QTest::newRow("warning 1: 2.5 at the start of 10.5, the point behind 0")
        << 2 << 105 << QString() << "Home 2 Right ." << "20.5" << "20.5" << 205 << none;
    QTest::newRow("warning 1: one digit after the first place")
        << 2 << 105 << QString() << "Home Right 7 ." << "17.5" << "17.5" << 175 << none;
    // A selection typed over is replaced from its first place.
    QTest::newRow("warning 1: all selected, 7") << 2 << 105 << QString() << "Ctrl+A 7" << "70.0" << "7.0" << 70 << none;
    QTest::newRow("warning 1: all selected, 7.5")
        << 2 << 105 << QString() << "Ctrl+A 7.5" << "07.5" << "7.5" << 75 << none;
    QTest::newRow("warning 2: whole part selected, 8")
        << 3 << 100 << QString() << "Home Shift+Right Shift+Right 8" << "80.0" << "8.0" << 80 << none;
    QTest::newRow("warning 1: a digit cleared") << 2 << 125 << QString() << "Home Right Del" << "10.5" << "1.5" << 15 << none;
    QTest::newRow("crit: above 25.5, held at the bound")
        << 4 << 105 << QString() << "99.9" << "99.9" << "25.5" << 255
        << "Crit. Alarm: 99.9 is outside 0.0..25.5, 25.5 stored";
    QTest::newRow("warning 1: all selected, 30") << 2 << 105 << QString() << "Ctrl+A 30" << "30.0" << "25.5" << 255
                                                   << "Warning 1: 30.0 is outside 0.0..25.5, 25.5 stored";
    QTest::newRow("scale: holding 0") << 1 << 0 << QString() << "125" << "125" << "125" << 125 << none;
    QTest::newRow("scale: holding 131, typed over") << 1 << 131 << QString() << "125" << "125" << "125" << 125 << none;
    QTest::newRow("scale: overwrite at the start") << 1 << 131 << QString() << "Home 2" << "231" << "231" << 231 << none;
    QTest::newRow("scale: Backspace and retype") << 1 << 131 << QString() << "End BS 7" << "137" << "137" << 137 << none;
    QTest::newRow("scale: paste 125") << 1 << 131 << QString() << "Paste=125" << "125" << "125" << 125 << none;
    QTest::newRow("scale: paste 1.25") << 1 << 131 << QString() << "Paste=1.25" << "125" << "125" << 125 << none;
    QTest::newRow("scale: typing past the last place") << 1 << 131 << QString() << "1234" << "123" << "123" << 123 << none;
    QTest::newRow("scale: leading zeros") << 1 << 131 << QString() << "007" << "007" << "7" << 7 << none;
    QTest::newRow("scale: above 255 keeps the recorded value")
        << 1 << 131 << QString() << "300" << "300" << "131" << 131 << "Scale: 300 is outside 0..255, 131 kept";
  }
  void maskedFieldKeys() {
    QFETCH(int, field);
    QFETCH(int, reply);
    QFETCH(QString, written);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, left);
    QFETCH(int, recorded);
    QFETCH(QString, status);
    QByteArray conf = kExample;
    const int at = offsetOf(field);
    conf[at] = char(reply);
    Shown p(conf);
    QVERIFY(p.Active());
    TMaskEdit* edit = p.f.MaskEdit[field];
    QVERIFY(p.TabInto(edit));
    if (!written.isNull()) edit->setText(written);
    PressKeys(edit, keys);
    QCOMPARE(edit->text(), text);

    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(!edit->hasFocus());
    QCOMPARE(edit->text(), left);
    conf[at] = char(recorded);
    QCOMPARE(image(p.f), conf);
    // A value not taken is pushed as the field is left, so that the status
    // line keeps saying so; the ticks then poll.
    QCOMPARE(p.Ticks().replace(RequestFrame(cmdAnalog), QByteArray()), pushes(conf));
    if (!status.isEmpty()) QCOMPARE(p.f.StatusBar1->text(), status);
    else QCOMPARE(p.f.StatusBar1->text(), QStringLiteral("Changes Sended..."));
  }

  // A bound edit left (Tab, Return, a click elsewhere) showing text its spin
  // did not take shows the recorded value again, and the status line names
  // the field, the text and the value kept; the push the typing started goes
  // out as the field is left, once. What is recorded does not change.
  void keptValueShownOnLeaving_data() {
    QTest::addColumn<int>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("leave");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<QString>("status");
    QTest::newRow("Min Throttle 9999, Tab") << 31 << "9999" << "Tab" << "1100"
                                            << "Min Throttle: 9999 is outside 1000..1600, 1100 kept";
    QTest::newRow("Failsafe Throttle 2000, Return") << 27 << "2000" << "Return" << "1132"
                                                    << "Failsafe Throttle: 2000 is outside 1000..1800, 1132 kept";
    // Each keystroke records what it can: 50 was taken on the way to 500.
    QTest::newRow("F/S RTH Altitude 500, click elsewhere") << 26 << "500" << "click" << "50"
                                                           << "F/S RTH Altitude: 500 is outside 0..100, 50 kept";
    QTest::newRow("PowerTrigger not a number") << 30 << "+5" << "Tab" << "800"
                                               << "PowerTrigger: \"+5\" is not a number, 800 kept";
  }
  void keptValueShownOnLeaving() {
    QFETCH(int, edit);
    QFETCH(QString, typed);
    QFETCH(QString, leave);
    QFETCH(QString, shownAfter);
    QFETCH(QString, status);
    Shown p(kExample);
    QVERIFY(p.Active());
    QLineEdit* e = p.f.Edit[edit];
    QVERIFY(p.TabInto(e));
    QTest::keyClicks(e, typed);
    QCOMPARE(e->text(), typed);
    const QByteArray recorded = image(p.f);
    if (leave == QLatin1String("Tab")) QTest::keyClick(e, Qt::Key_Tab);
    if (leave == QLatin1String("Return")) QTest::keyClick(e, Qt::Key_Return);
    if (leave == QLatin1String("click")) QTest::mouseClick(p.f.Edit[edit == 30 ? 31 : 30], Qt::LeftButton);
    QCOMPARE(e->text(), shownAfter);
    QCOMPARE(image(p.f), recorded);
    QCOMPARE(p.f.StatusBar1->text(), status);
    QCOMPARE(p.Ticks().replace(RequestFrame(cmdAnalog), QByteArray()), pushes(recorded));
    QCOMPARE(p.f.StatusBar1->text(), status);
  }

  // Return in a masked field ends the typing as leaving it does, and the
  // field keeps the focus; with the scale's places unfilled it is refused.
  void returnEndsTheTyping() {
    Shown p(kExample);
    QVERIFY(p.Active());
    TMaskEdit* warning = p.f.MaskEdit[2];
    QVERIFY(p.TabInto(warning));
    PressKeys(warning, QStringLiteral("Ctrl+A 7"));
    QTest::keyClick(warning, Qt::Key_Return);
    QVERIFY(warning->hasFocus());
    QCOMPARE(warning->text(), QStringLiteral("7.0"));
    QByteArray conf = kExample;
    conf[offsetOf(2)] = char(70);
    QCOMPARE(image(p.f), conf);
    QCOMPARE(p.Ticks(), pushes(conf));

    TMaskEdit* scale = p.f.MaskEdit[1];
    QVERIFY(p.TabInto(scale));
    QTest::keyClick(scale, Qt::Key_Backspace);
    QTest::keyClick(scale, Qt::Key_Return);
    QCOMPARE(p.env.TakeErrors(), QStringList{"Invalid input value.  Use escape key to abandon changes."});
    QVERIFY(scale->hasFocus());
    QCOMPARE(image(p.f), conf);
  }

  // Escape abandons the user's typing only: after an arrow step the field
  // shows what the step recorded, and leaving it pushes that.
  void escapeAbandonsOnlyTyping_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("keys");   // before Escape
    QTest::addColumn<QString>("text");   // after Escape
    QTest::addColumn<int>("recorded");   // signed 16 bits for the declination
    QTest::newRow("warning 1: typing") << 2 << "125" << "10.5" << 105;
    QTest::newRow("warning 1: two steps up") << 2 << "Up Up" << "10.7" << 107;
    QTest::newRow("warning 1: typing, then a step") << 2 << "125 Up" << "10.6" << 106;
    QTest::newRow("warning 1: a step, then typing") << 2 << "Up Home 3" << "10.6" << 106;
    QTest::newRow("declination: two steps up") << 6 << "Up Up" << "-0.80" << -8;
    QTest::newRow("scale: typing") << 1 << "5" << "131" << 131;
    QTest::newRow("scale: two steps up") << 1 << "Up Up" << "133" << 133;
  }
  void escapeAbandonsOnlyTyping() {
    QFETCH(int, field);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(int, recorded);
    Shown p(kExample);
    QVERIFY(p.Active());
    TMaskEdit* edit = p.f.MaskEdit[field];
    QVERIFY(p.TabInto(edit));
    PressKeys(edit, keys);
    QTest::keyClick(edit, Qt::Key_Escape);
    QCOMPARE(edit->text(), text);
    QByteArray conf = kExample;
    const int at = offsetOf(field);
    conf[at] = char(recorded & 0xFF);
    if (field == 6) conf[at + 1] = char((recorded >> 8) & 0xFF);
    QCOMPARE(image(p.f), conf);

    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(edit->text(), text);
    QCOMPARE(image(p.f), conf);
    QCOMPARE(p.Ticks(), pushes(conf));
  }

  // "Scale" left with places unfilled: refused before the focus moves, so
  // no exit handler runs, nothing is recorded and nothing pushed, however
  // the user tries to leave; Escape, as the box says, lets the field go.
  void scaleRefusalRunsNoExit_data() {
    QTest::addColumn<bool>("click");
    QTest::addColumn<bool>("realBox");
    QTest::newRow("tab") << false << false;
    QTest::newRow("click") << true << false;
    QTest::newRow("tab, real box") << false << true;
    QTest::newRow("click, real box") << true << true;
  }
  void scaleRefusalRunsNoExit() {
    QFETCH(bool, click);
    QFETCH(bool, realBox);
    Shown p(kExample);
    std::unique_ptr<RealErrorBox> box;
    if (realBox) box = std::make_unique<RealErrorBox>();
    QVERIFY(p.Active());
    TMaskEdit* scale = p.f.MaskEdit[1];
    QVERIFY(p.TabInto(scale));
    QTest::keyClicks(scale, "5");
    QCOMPARE(scale->text(), QStringLiteral("500"));

    // Out to "Warning 1", the next field with an exit handler.
    const auto leave = [&] {
      if (click) QTest::mouseClick(p.f.MaskEdit[2], Qt::LeftButton);
      else QTest::keyClick(scale, Qt::Key_Tab);
    };
    leave();
    QTRY_VERIFY(scale->hasFocus());
    leave();
    QTRY_VERIFY(scale->hasFocus());
    const QString refusal = QStringLiteral("Invalid input value.  Use escape key to abandon changes.");
    QCOMPARE(realBox ? box->texts : p.env.errors, (QStringList{refusal, refusal}));
    QCOMPARE(scale->text(), QStringLiteral("500"));
    QCOMPARE(image(p.f), kExample);
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(0));
    const QByteArray poll = RequestFrame(cmdAnalog);
    QCOMPARE(p.Ticks(), poll + poll + poll);   // polls only, no push

    QTest::keyClick(scale, Qt::Key_Escape);
    QCOMPARE(scale->text(), QStringLiteral("131"));
    leave();
    QTRY_VERIFY(p.f.MaskEdit[2]->hasFocus());
    QCOMPARE((realBox ? box->texts : p.env.TakeErrors()).size(), 2);
    QCOMPARE(image(p.f), kExample);
    QCOMPARE(p.Ticks(), pushes(kExample));
  }

  // With "Scale" unfinished a click on another tab is refused like a click
  // on any other control: the tab bar would take the focus. Should the page
  // be hidden all the same (the program selecting another tab), the field
  // cannot take the focus back: its typing is abandoned and nothing recorded.
  void scaleUnfinishedAndTabs() {
    Shown p(kExample);
    QVERIFY(p.Active());
    TMaskEdit* scale = p.f.MaskEdit[1];
    QVERIFY(p.TabInto(scale));
    QTest::keyClicks(scale, "5");
    QTabBar* tabs = p.f.TabControl1->Tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    QCOMPARE(p.f.TabIndex(), 1);
    QVERIFY(scale->hasFocus());
    QCOMPARE(p.env.errors, QStringList{"Invalid input value.  Use escape key to abandon changes."});

    p.f.TabControl1->SetTabIndex(0);
    QVERIFY(!p.f.Panel2->isVisible());
    QCOMPARE(scale->text(), QStringLiteral("131"));
    QCOMPARE(image(p.f), kExample);
    QCOMPARE(p.f.ChangeCountdown, std::uint8_t(0));
    QCOMPARE(p.env.TakeErrors().size(), 1);
  }

  // The whole path: a misc reply over the port, an edit, and the real poll
  // timer pushing the edited image with 207 then 215.
  void endToEnd_editPushedOverPort() {
    TestEnv env;
    PtyPair pty(7, env.PortDir());
    QVERIFY(pty.ok());
    TForm1 f;
    f.PreselectPort(7);
    f.Button1Click();
    QVERIFY(f.AfComPort1->Connected());
    f.TabControl1->SetTabIndex(1);
    pty.Write(ReplyFrame(cmdMiscConf, toVector(kExample)));
    QVERIFY(WaitFor([&] { return f.MiscConfLoaded == 1; }, 5000));
    QCOMPARE(shown(f), kExampleTexts);

    QTest::keyClick(f.MaskEdit[2], Qt::Key_Up);
    const QByteArray conf = with(kExample, 19, "6A");
    const QByteArray push = RequestFrame(cmdSetMiscConf, toVector(conf)) + RequestFrame(cmdSetMiscConfB, toVector(conf));
    QByteArray got;
    QVERIFY(WaitFor([&] { got += pty.Read(1, 20); return got.contains(push); }, 5000));
    // Before the push only analog polls went out.
    QByteArray before = got.left(got.indexOf(push));
    const QByteArray poll = RequestFrame(cmdAnalog);
    while (before.startsWith(poll)) before.remove(0, poll.size());
    QCOMPARE(before, QByteArray());
  }
};

TRIMDECK_TEST_MAIN(TestMisc)
#include "test_misc.moc"
