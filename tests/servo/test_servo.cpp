// The servo configuration page: what a servo reply shows, what every kind of
// change records into ServoConf, and the push of ServoConf over a real
// pseudo-terminal.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <functional>

#include "app/Unit1.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/ProgressBar.h"
#include "platform/widgets/SpinButton.h"
#include "tests/fixtures/FormRig.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

using Action = std::function<void(TForm1&)>;
// QTest stores the Action column of userChange_data in a QVariant, which needs the type registered
// as a metatype. The macro has to stand at global scope and come before the first addColumn or
// QFETCH that uses the type.
Q_DECLARE_METATYPE(Action)

namespace {

// One record as the controller lays it out, written here independently of
// the page's own packing.
QByteArray rec(int min, int max, int middle, int rate) {
  QByteArray r;
  for (int v : {min, max, middle}) {
    // Going through int16_t and then uint16_t keeps the two's complement pattern of a negative
    // middle, so -8 becomes 0xFFF8 and is appended as F8 FF.
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    r.append(char(u & 0xFF)).append(char(u >> 8));
  }
  // The mask lets a caller give a rate either signed or as its raw byte: -50 and 0xCE produce the
  // same record.
  r.append(char(rate & 0xFF));
  return r;
}

// These values equal what a fresh form holds before any reply, as pageLayout checks, so a row that
// still shows kBaseShown does not by itself prove that a reply arrived.
const QByteArray kBase = rec(1020, 2000, 1500, 0);
const QString kBaseShown = QStringLiteral("1020|2000|1500#-1@1500|0|--");

// All eight records: the base record, with servo k's replaced.
QByteArray image(int k = 0, const QByteArray& record = {}) {
  // With the default k of 0 no servo matches and the result is eight base records, 56 bytes. A
  // nonzero k needs a full seven-byte record, since an empty one would shorten the image and shift
  // the servos after k.
  QByteArray all;
  for (int s = 1; s <= 8; ++s) all += (s == k ? record : kBase);
  return all;
}

// ServoConf, a record a line in hex, for readable comparisons.
QString hexRecords(const QByteArray& img) {
  // Cutting at seven bytes puts each servo in its own group, so a failed comparison shows which
  // servo differs. An image of the wrong length gives a short or missing last group and compares
  // unequal.
  QStringList lines;
  for (int i = 0; i < img.size(); i += 7) lines << QString::fromLatin1(img.mid(i, 7).toHex(' '));
  return lines.join(QStringLiteral(" | "));
}
// Returns a copy of the 56 bytes as text, so a value taken before an action can be compared with
// one taken after it.
QString servoConf(const TForm1& f) {
  return hexRecords(QByteArray(reinterpret_cast<const char*>(f.ServoConf), 56));
}

// A servo reply arrives.
void deliver(TForm1& f, const QByteArray& payload) {
  // The vector is built from the iterators and not from a C string, so zero bytes inside a record
  // and payloads shorter than 56 bytes go through unchanged.
  DeliverReply(f, cmdServoConf, std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

// Row k as the page shows it: "min|max|combo text#item@midpoint spin|rate|boxes",
// boxes 'x' checked, '-' clear.
QString shown(TForm1& f, int k) {
  // Row k owns boxes 2k-1 and 2k. isChecked is read whether or not the box is visible, so the
  // hidden second box of S1 to S3 still appears in the result.
  auto box = [&](int n) { return f.CheckBox[n]->isChecked() ? QLatin1Char('x') : QLatin1Char('-'); };
  // For k = 2 the parts are Edit4, Edit5, ComboBox3 with its item, UpDown26, Edit6, CheckBox3 and
  // CheckBox4. The midpoint is given as text, item and spin position separately because they can
  // disagree: a reply of 12 leaves the text at 12 while the spin holds 400.
  return QStringLiteral("%1|%2|%3#%4@%5|%6|%7%8")
      .arg(f.Edit[3 * k - 2]->text(), f.Edit[3 * k - 1]->text(), f.ComboBox[k + 1]->Text())
      .arg(f.ComboBox[k + 1]->ItemIndex())
      .arg(f.UpDown[k + 24]->HeldPosition())
      .arg(f.Edit[3 * k]->text())
      .arg(box(2 * k - 1))
      .arg(box(2 * k));
}

// Gives range and position together, since a reply can widen the range, move the position, or do
// both.
QString bar(const TForm1& f, int k) {
  const TProgressBar* b = f.ServoBar[k];
  return QStringLiteral("%1..%2@%3").arg(b->Min()).arg(b->Max()).arg(b->Position());
}

// Replaces the text of a field the way a user does: select all, type.
void typeInto(QLineEdit* e, const QString& text) {
  // The first key typed replaces the selection. With an empty text no key follows, so the old text
  // stays selected and the caller has to delete it.
  QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
  // Keys arrive one at a time and the page reacts to each, so a prefix that is already in range
  // gets recorded: typing 200 into a Rate passes through 2 and 20.
  QTest::keyClicks(e, text);
}
// The capture is by value because the action sits in the test table and runs after the function
// that built the row has returned. The other action builders capture the same way for the same
// reason.
Action type(int edit, const QString& text) {
  return [=](TForm1& f) { typeInto(f.Edit[edit], text); };
}
Action typeMid(int k, const QString& text) {
  return [=](TForm1& f) { typeInto(f.ComboBox[k + 1]->lineEdit(), text); };
}
// A pick from the drop-down list: the view selects the item, then reports it.
void pick(TComboBox* c, int item) {
  // setCurrentIndex called from code does not emit activated, so the signal is sent by hand. The
  // index is set first, so a handler that reads the combo box already finds the new item.
  c->setCurrentIndex(item);
  emit c->activated(item);
}
Action pickMid(int k, int item) {
  return [=](TForm1& f) { pick(f.ComboBox[k + 1], item); };
}
// The delta is in units of the value, not in clicks of the arrow: -5 on a midpoint spin takes 1500
// to 1495, although its Increment is 5 as well.
Action step(int spin, int delta) {
  return [=](TForm1& f) { f.UpDown[spin]->StepBy(delta); };
}
// click toggles the box and emits clicked as a user's press does, which setChecked would not.
Action click(int box) {
  return [=](TForm1& f) { f.CheckBox[box]->click(); };
}
// Runs a and then b on the same form, so b starts from what a left behind, such as a typed rate
// whose sign the box then flips.
Action both(Action a, Action b) {
  return [=](TForm1& f) { a(f); b(f); };
}

// A change that leaves every value as it was: retype the last digit of row
// k's Min.
void touch(TForm1& f, int k) {
  // On the usual 1020 the field passes through 102, which is below each Min spin's range and is
  // not taken, and then returns to 1020. That still counts as a change and makes the page record
  // all eight rows, which is how a test sees what an untouched row would record.
  QLineEdit* e = f.Edit[3 * k - 2];
  const QString last = e->text().right(1);
  QTest::keyClick(e, Qt::Key_End);
  QTest::keyClick(e, Qt::Key_Backspace);
  QTest::keyClicks(e, last);
}

}  // namespace

// Each test builds its own form, so no state passes between tests. Most hand a reply straight to
// the form with deliver, work the controls, and then compare the row text from shown, the bytes
// from servoConf and the ChangeCountdown. Those using FormRig also watch a pseudo-terminal to see
// which frames leave and when. A slot ending in _data fills the table for the slot of the same
// name, which QTest runs once per row.
class TestServo : public TestSuite {
  Q_OBJECT
 private slots:
  // The values of a row must follow the order of the addColumn calls, because QTest matches them
  // by position and type.
  void pageLayout_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("label");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("ranges");   // Min, Max, midpoint, Rate spins
    QTest::newRow("S1") << 1 << 36 << 1 << "Camera PITCH" << "400..2600 400..2600 400..2600 -120..120";
    // The label number jumps from 1 to 7 because Label2 to Label6 are the column captions, which
    // columnCaptionsAndTabOrder checks.
    QTest::newRow("S2") << 2 << 60 << 7 << "Camera ROLL" << "400..2600 400..2600 400..2600 -120..120";
    QTest::newRow("S3") << 3 << 83 << 8 << "CamTRIG" << "1020..2000 1020..2000 500..30000 0..1";
    QTest::newRow("S4") << 4 << 106 << 9 << "" << "1020..2000 1020..2000 400..2600 -120..120";
    QTest::newRow("S5") << 5 << 130 << 10 << "" << "1020..2000 1020..2000 400..2600 -120..120";
    QTest::newRow("S6") << 6 << 153 << 11 << "" << "1020..2000 1020..2000 400..2600 -120..120";
    QTest::newRow("S7") << 7 << 175 << 12 << "" << "1020..2000 1020..2000 400..2600 -120..120";
    QTest::newRow("S8") << 8 << 199 << 13 << "" << "1020..2000 1020..2000 400..2600 -120..120";
  }
  void pageLayout() {
    QFETCH(int, k);
    QFETCH(int, y);
    QFETCH(int, label);
    QFETCH(QString, hint);
    QFETCH(QString, ranges);
    TestEnv env;
    TForm1 f;
    // Looks among the direct children of Panel1 by object name, so a control with the right name
    // but another parent is not found and gives null.
    auto at = [&](const char* prefix, int n) {
      return f.Panel1->findChild<QWidget*>(QLatin1String(prefix) + QString::number(n), Qt::FindDirectChildrenOnly);
    };
    // All the lookups are checked here first, because the lines below use the pointers without
    // testing them. For k = 3 the names include Edit7 to Edit9, UpDown27, ComboBox4, CheckBox5 and
    // CheckBox6.
    for (auto [prefix, n] : {std::pair{"Label", label}, {"Edit", 3 * k - 2}, {"Edit", 3 * k - 1}, {"Edit", 3 * k},
                             {"UpDown", 3 * k - 2}, {"UpDown", 3 * k - 1}, {"UpDown", 3 * k}, {"UpDown", k + 24},
                             {"ComboBox", k + 1}, {"CheckBox", 2 * k - 1}, {"CheckBox", 2 * k}})
      QVERIFY2(at(prefix, n), qPrintable(QStringLiteral("%1%2 on Panel1").arg(QLatin1String(prefix)).arg(n)));
    auto pos = [](QWidget* w) { return QStringLiteral("%1,%2").arg(w->x()).arg(w->y()); };

    auto* l = qobject_cast<QLabel*>(at("Label", label));
    QCOMPARE(l->text(), QStringLiteral("S%1").arg(k));
    QVERIFY(l->font().bold());
    QCOMPARE(l->toolTip(), hint);
    QCOMPARE(pos(l), QStringLiteral("7,%1").arg(y));

    // The arg overload taking several strings accepts at most nine, so the tenth position is
    // appended separately.
    const QString row = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                            .arg(pos(at("Edit", 3 * k - 2)), pos(at("UpDown", 3 * k - 2)),
                                 pos(at("Edit", 3 * k - 1)), pos(at("UpDown", 3 * k - 1)),
                                 pos(at("ComboBox", k + 1)), pos(at("UpDown", k + 24)),
                                 pos(at("Edit", 3 * k)), pos(at("UpDown", 3 * k)), pos(at("CheckBox", 2 * k - 1)))
                            .append(QLatin1Char(' ') + pos(at("CheckBox", 2 * k)));
    // The controls of a row share one y and differ only in x, so one pattern serves all eight
    // rows; for S1 each Y becomes 36.
    QCOMPARE(row, QStringLiteral("33,Y 73,Y 96,Y 136,Y 161,Y 220,Y 244,Y 284,Y 309,Y 327,Y")
                      .replace(QLatin1Char('Y'), QString::number(y)));
    QCOMPARE(at("Edit", 3 * k - 2)->width(), 40);
    QCOMPARE(at("ComboBox", k + 1)->width(), 59);
    QCOMPARE(at("CheckBox", 2 * k)->size(), QSize(17, 17));

    QStringList got, steps, starts;
    // The order is Min, Max, midpoint, Rate, matching the ranges column. The midpoint spin lies
    // outside the run of three per row: for k = 3 the numbers are 7, 8, 27 and 9.
    for (int n : {3 * k - 2, 3 * k - 1, k + 24, 3 * k}) {
      got << QStringLiteral("%1..%2").arg(f.UpDown[n]->Min()).arg(f.UpDown[n]->Max());
      steps << QString::number(f.UpDown[n]->Increment());
      starts << QString::number(f.UpDown[n]->HeldPosition());
    }
    QCOMPARE(got.join(' '), ranges);
    QCOMPARE(steps.join(' '), QStringLiteral("5 5 5 1"));
    QCOMPARE(starts.join(' '), QStringLiteral("1020 2000 1500 0"));
    QCOMPARE(shown(f, k), kBaseShown);
    QCOMPARE(f.Edit[3 * k - 2]->maxLength(), 4);
    QCOMPARE(f.Edit[3 * k - 1]->maxLength(), 4);
    QVERIFY(f.Edit[3 * k]->maxLength() > 4);

    TComboBox* c = f.ComboBox[k + 1];
    QVERIFY(c->isEditable());
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    // The order matters because an item's index is not the number recorded for it. AUX1 to AUX8,
    // items 0 to 7, are recorded as 4 to 11, and ROLL to THRO, items 8 to 11, as 0 to 3.
    QCOMPARE(items.join(' '), QStringLiteral("AUX1 AUX2 AUX3 AUX4 AUX5 AUX6 AUX7 AUX8 ROLL PITCH YAW THRO"));
    QCOMPARE(c->maxVisibleItems(), 4);
    // The design's hint for S3 comes first; every midpoint's tooltip gives its range.
    if (k == 3) QVERIFY(c->toolTip().startsWith(QStringLiteral("CamTrig Interval in msec. ")));
    QVERIFY2(c->toolTip().contains(k == 3 ? QStringLiteral("500..30000") : QStringLiteral("400..2600")),
             qPrintable(c->toolTip()));

    // S1..S3 show one box; the hidden ones stay hidden when the page shows.
    f.show();
    // isVisible is true only when all the parents are shown too, so both the form and the panel
    // must be shown before the boxes are checked.
    f.Panel1->show();
    QCOMPARE(f.CheckBox[2 * k - 1]->isVisible(), true);
    QCOMPARE(f.CheckBox[2 * k]->isVisible(), k > 3);
  }

  void columnCaptionsAndTabOrder() {
    TestEnv env;
    TForm1 f;
    QStringList captions;
    for (int n = 2; n <= 6; ++n) {
      auto* l = f.Panel1->findChild<QLabel*>(QStringLiteral("Label%1").arg(n));
      // The null test comes first, so a missing label fails the check instead of crashing in
      // font().
      QVERIFY(l && l->font().bold());
      captions << l->text();
    }
    QCOMPARE(captions.join(' '), QStringLiteral("Min Max Midpoint Rate Revers"));
    QCOMPARE(f.Label[4]->toolTip(), QStringLiteral("Click Down for control via AUX channel."));

    // Tab walks the rows left to right; hidden boxes are passed over.
    f.show();
    f.Panel1->show();
    // Focus moves between widgets only in an active window; without the wait focusWidget could
    // still be null when the walk begins.
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QStringList expected, walked;
    for (int k = 1; k <= 8; ++k) {
      // The spins are not expected as stops. Five stops per row plus the second box of S4 to S8
      // make 45 names.
      expected << QStringLiteral("Edit%1").arg(3 * k - 2) << QStringLiteral("Edit%1").arg(3 * k - 1)
               << QStringLiteral("ComboBox%1").arg(k + 1) << QStringLiteral("Edit%1").arg(3 * k)
               << QStringLiteral("CheckBox%1").arg(2 * k - 1);
      if (k > 3) expected << QStringLiteral("CheckBox%1").arg(2 * k);
    }
    f.Edit[1]->setFocus();
    for (int i = 0; i < expected.size(); ++i) {
      QWidget* w = QApplication::focusWidget();
      QVERIFY(w);
      // If the focus is on a part of the combo box, such as its line edit, the walk takes the
      // combo box itself, whose name is the one expected.
      if (qobject_cast<QComboBox*>(w->parentWidget())) w = w->parentWidget();
      walked << w->objectName();
      QTest::keyClick(w, Qt::Key_Tab);
    }
    QCOMPARE(walked, expected);
  }

  // A reply's values as the page shows them, ServoConf as received until the
  // next change, and what that change records.
  void replyThenChange_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shownAfterReply");
    QTest::addColumn<QByteArray>("recorded");
    QTest::addColumn<QString>("shownAfterChange");
    const QString B = kBaseShown;
    // Fills in only the midpoint part, text, item and spin position, around base values for the
    // rest. The rate helper does the same for the rate and the boxes.
    auto mid = [](const QString& m) { return QStringLiteral("1020|2000|%1|0|--").arg(m); };
    auto rate = [](const QString& r) { return QStringLiteral("1020|2000|1500#-1@1500|%1").arg(r); };

    // A reply's middle shows as the raw number in the combo text while the spin stops at its lower
    // limit, 400. The next change clamps the midpoint into Min..Max, which gives 1020.
    QTest::newRow("S1 middle 12 held, then clamped to Min")
        << 1 << rec(1020, 2000, 12, 0) << mid("12#-1@400") << rec(1020, 2000, 1020, 0) << mid("1020#-1@1020");
    // S3's midpoint is not clamped to Min..Max, so the spin's own lower limit of 500 is recorded,
    // and the text is expected to go on reading 12.
    QTest::newRow("S3 middle 12 held at 500")
        << 3 << rec(1020, 2000, 12, 0) << mid("12#-1@500") << rec(1020, 2000, 500, 0) << mid("12#-1@500");
    QTest::newRow("middle 11 AUX8") << 2 << rec(1020, 2000, 11, 0) << mid("AUX8#7@1500") << rec(1020, 2000, 11, 0)
                                    << mid("AUX8#7@1500");
    QTest::newRow("middle 4 AUX1") << 4 << rec(1020, 2000, 4, 0) << mid("AUX1#0@1500") << rec(1020, 2000, 4, 0)
                                   << mid("AUX1#0@1500");
    QTest::newRow("middle 3 THRO") << 6 << rec(1020, 2000, 3, 0) << mid("THRO#11@1500") << rec(1020, 2000, 3, 0)
                                   << mid("THRO#11@1500");
    QTest::newRow("middle 0 ROLL") << 7 << rec(1020, 2000, 0, 0) << mid("ROLL#8@1500") << rec(1020, 2000, 0, 0)
                                   << mid("ROLL#8@1500");
    // A negative middle also names an item. The rows agree with item = middle + 8 below 4 and
    // middle - 4 from 4 to 11, so -8 gives item 0. Recording writes the item's own number, and -8
    // therefore comes back as 4.
    QTest::newRow("middle -8 AUX1") << 8 << rec(1020, 2000, -8, 0) << mid("AUX1#0@1500") << rec(1020, 2000, 4, 0)
                                    << mid("AUX1#0@1500");
    QTest::newRow("middle -1 AUX8") << 1 << rec(1020, 2000, -1, 0) << mid("AUX8#7@1500") << rec(1020, 2000, 11, 0)
                                    << mid("AUX8#7@1500");
    // -9 + 8 is -1, so no item is selected. The combo keeps the 1500 it had, and the next change
    // records that number.
    QTest::newRow("middle -9 no item") << 2 << rec(1020, 2000, -9, 0) << mid("1500#-1@1500")
                                       << rec(1020, 2000, 1500, 0) << mid("1500#-1@1500");
    QTest::newRow("S3 middle -32768 no item") << 3 << rec(1020, 2000, -32768, 0) << mid("1500#-1@1500")
                                              << rec(1020, 2000, 1500, 0) << mid("1500#-1@1500");

    // 0x80 is -128 as a signed byte. The spin holds it at -120, which is recorded as 0x88, and on
    // S1 a checked box stands for a negative rate.
    QTest::newRow("S1 rate 0x80") << 1 << rec(1020, 2000, 1500, 0x80) << rate("-120|x-")
                                  << rec(1020, 2000, 1500, 0x88) << rate("-120|x-");
    // S3's Rate spin runs from 0 to 1, so the same byte is held at 0 here and not at -120.
    QTest::newRow("S3 rate 0x80") << 3 << rec(1020, 2000, 1500, 0x80) << rate("0|--") << rec(1020, 2000, 1500, 0)
                                  << rate("0|--");
    QTest::newRow("S4 rate 0x80") << 4 << rec(1020, 2000, 1500, 0x80) << rate("-120|--")
                                  << rec(1020, 2000, 1500, 0x88) << rate("-120|--");
    QTest::newRow("S2 rate -50") << 2 << rec(1020, 2000, 1500, 0xCE) << rate("-50|x-")
                                 << rec(1020, 2000, 1500, 0xCE) << rate("-50|x-");
    // After the reply the boxes follow the byte received, where 2 sets the second box, while the
    // field shows the held value 1. Recording writes 1, and the redraw then checks the first box
    // instead.
    QTest::newRow("S3 rate 2 held at 1") << 3 << rec(1020, 2000, 1500, 2) << rate("1|-x") << rec(1020, 2000, 1500, 1)
                                         << rate("1|x-");
    QTest::newRow("S8 rate 3 both flags") << 8 << rec(1020, 2000, 1500, 3) << rate("3|xx")
                                          << rec(1020, 2000, 1500, 3) << rate("3|xx");
    // The boxes of S3 to S8 stand for the two lowest bits of a rate that is not negative. In 4
    // neither is set, in 3 both are.
    QTest::newRow("S6 rate 4 no flags") << 6 << rec(1020, 2000, 1500, 4) << rate("4|--") << rec(1020, 2000, 1500, 4)
                                        << rate("4|--");

    // Recording keeps Max above Min by raising Max to Min + 1, here from 1500 to 1501.
    QTest::newRow("S4 Max equal Min") << 4 << rec(1500, 1500, 1500, 0) << "1500|1500|1500#-1@1500|0|--"
                                      << rec(1500, 1501, 1500, 0) << "1500|1501|1500#-1@1500|0|--";
    QTest::newRow("S1 Max below Min") << 1 << rec(1500, 1200, 1500, 0) << "1500|1200|1500#-1@1500|0|--"
                                      << rec(1500, 1501, 1500, 0) << "1500|1501|1500#-1@1500|0|--";
    // Max cannot rise past its spin's limit of 2600, so it stays equal to Min, and clamping to a
    // range of one value moves the midpoint to 2600.
    QTest::newRow("S1 Max equal Min at top") << 1 << rec(2600, 2600, 1500, 0) << "2600|2600|1500#-1@1500|0|--"
                                             << rec(2600, 2600, 2600, 0) << "2600|2600|2600#-1@2600|0|--";
    QTest::newRow("S7 Max equal Min at top") << 7 << rec(2000, 2000, 1500, 0) << "2000|2000|1500#-1@1500|0|--"
                                             << rec(2000, 2000, 2000, 0) << "2000|2000|2000#-1@2000|0|--";
    // Min and Max show the held values at once, 900 as 1020 and 2100 as 2000, unlike the midpoint,
    // whose text first shows the raw number.
    QTest::newRow("S4 range beyond the spins held")
        << 4 << rec(900, 2100, 1500, 0) << B << rec(1020, 2000, 1500, 0) << B;

    QTest::newRow("S3 midpoint outside Min..Max kept")
        << 3 << rec(1020, 2000, 5000, 0) << mid("5000#-1@5000") << rec(1020, 2000, 5000, 0) << mid("5000#-1@5000");
    QTest::newRow("S2 midpoint above Max moved to Max")
        << 2 << rec(1100, 1900, 2400, 0) << "1100|1900|2400#-1@2400|0|--" << rec(1100, 1900, 1900, 0)
        << "1100|1900|1900#-1@1900|0|--";
    QTest::newRow("S6 midpoint below Min moved to Min")
        << 6 << rec(1300, 1900, 1200, 0) << "1300|1900|1200#-1@1200|0|--" << rec(1300, 1900, 1300, 0)
        << "1300|1900|1300#-1@1300|0|--";
  }
  void replyThenChange() {
    QFETCH(int, k);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shownAfterReply);
    QFETCH(QByteArray, recorded);
    QFETCH(QString, shownAfterChange);
    TestEnv env;
    TForm1 f;
    f.show();
    deliver(f, image(k, reply));
    QCOMPARE(shown(f, k), shownAfterReply);
    // Showing a reply must not alter ServoConf: it keeps the bytes as received even where the page
    // displays held values.
    QCOMPARE(servoConf(f), hexRecords(image(k, reply)));
    // Filling the controls from a reply must not count as a change, or each reply would be
    // followed by a push back to the controller.
    QCOMPARE(int(f.ChangeCountdown), 0);
    QCOMPARE(int(f.ServoConfLoaded), 1);
    QCOMPARE(int(f.Updating), 0);

    // The touched row is never k itself, so whatever alters in row k comes from recording the
    // whole page and not from typing in it.
    touch(f, k == 5 ? 4 : 5);
    QCOMPARE(servoConf(f), hexRecords(image(k, recorded)));
    QCOMPARE(shown(f, k), shownAfterChange);
    QCOMPARE(int(f.ChangeCountdown), 3);
    QCOMPARE(int(f.Updating), 0);
  }

  void shortAndEmptyReplies_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("shownRows");
    QTest::addColumn<QStringList>("bars");
    QTest::addColumn<QByteArray>("recorded");
    // Bytes that did not arrive read as zero. Min and Max are then held at the lower limit of
    // their spins, 400 on S1 and S2 and 1020 elsewhere, and middle 0 selects ROLL while the
    // midpoint spin stays at 1500.
    const QString zeroS12 = QStringLiteral("400|400|ROLL#8@1500|0|--");
    const QString zero = QStringLiteral("1020|1020|ROLL#8@1500|0|--");
    QByteArray zeros;
    // The next change raises Max to one above Min, hence 401 and 1021, and records ROLL as 0.
    zeros += rec(400, 401, 0, 0).repeated(2);
    zeros += rec(1020, 1021, 0, 0).repeated(6);
    QTest::newRow("empty") << QByteArray() << QStringList{zeroS12, zeroS12, zero, zero, zero, zero, zero, zero}
                           << QStringList(8, QStringLiteral("0..2000@0")) << zeros;

    // S1 whole, then S2's Min and the low byte of its Max (2000 = 0x07D0).
    const QByteArray shortPayload = rec(1100, 1900, 1500, 5) + rec(1200, 2000, 0, 0).left(3);
    // S2's held Max of 400 is below its Min of 1200, so 1201 is recorded.
    QByteArray shortRecorded = rec(1100, 1900, 1500, 5) + rec(1200, 1201, 0, 0);
    shortRecorded += rec(1020, 1021, 0, 0).repeated(6);
    QTest::newRow("short") << shortPayload
                           << QStringList{QStringLiteral("1100|1900|1500#-1@1500|5|--"),
                                          QStringLiteral("1200|400|ROLL#8@1500|0|--"), zero, zero, zero, zero, zero, zero}
                           << (QStringList{QStringLiteral("1000..2000@1500"), QStringLiteral("1000..2000@1000")} +
                               QStringList(6, QStringLiteral("0..2000@0")))
                           << shortRecorded;
  }
  void shortAndEmptyReplies() {
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, shownRows);
    QFETCH(QStringList, bars);
    QFETCH(QByteArray, recorded);
    TestEnv env;
    TForm1 f;
    f.show();
    deliver(f, payload);
    QStringList rows, barRows;
    for (int k = 1; k <= 8; ++k) {
      rows << shown(f, k);
      barRows << bar(f, k);
    }
    QCOMPARE(rows, shownRows);
    QCOMPARE(barRows, bars);
    // The part that did not arrive must be zero, not left over from earlier contents, so the
    // payload is padded with zeros to 56 bytes for the comparison.
    QCOMPARE(servoConf(f), hexRecords(payload + QByteArray(56 - payload.size(), '\0')));
    QCOMPARE(f.StatusBar1->text(), QStringLiteral("Servo Configuration readed..."));

    touch(f, 8);
    QCOMPARE(servoConf(f), hexRecords(recorded));
  }

  // The bars widen to a reply's range and keep a widened end until a later
  // reply widens it again; the centre truncates toward zero.
  void servoBarsFollowReplies() {
    TestEnv env;
    TForm1 f;
    // S2 has Max below Min to fix how the centre is computed: half the difference, -499 / 2 =
    // -249, added to 1500 gives 1251, where halving the sum would give 1250. S4 lies just outside
    // 1000..2000 at both ends, and its centre is 990 + 505 = 1495.
    QByteArray first = rec(900, 2200, 1500, 0) + rec(1500, 1001, 1500, 0) + kBase + rec(990, 2001, 1500, 0);
    first += kBase.repeated(4);
    deliver(f, first);
    QCOMPARE(QStringList({bar(f, 1), bar(f, 2), bar(f, 3), bar(f, 4)}),
             QStringList({"900..2200@1550", "1000..2000@1251", "1000..2000@1510", "990..2001@1495"}));

    // S1 returns to the base range, yet its bar must stay at 900..2200 with only the position
    // moving to 1510. S3 widens at the upper end alone, to 2400.
    QByteArray second = kBase + kBase + rec(1020, 2400, 1500, 0) + kBase;
    second += kBase.repeated(4);
    deliver(f, second);
    QCOMPARE(QStringList({bar(f, 1), bar(f, 2), bar(f, 3), bar(f, 4)}),
             QStringList({"900..2200@1510", "1000..2000@1510", "1000..2400@1710", "990..2001@1510"}));
  }

  // User actions through the controls, from the base reply.
  void userChange_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<Action>("act");
    QTest::addColumn<QString>("shownRow");
    QTest::addColumn<QByteArray>("recorded");
    auto mid = [](const QString& m) { return QStringLiteral("1020|2000|%1|0|--").arg(m); };
    auto rate = [](const QString& r) { return QStringLiteral("1020|2000|1500#-1@1500|%1").arg(r); };

    // Every edit, combo and midpoint spin records into its own servo's record.
    for (int k = 1; k <= 8; ++k) {
      const QString s = QStringLiteral("S%1 ").arg(k);
      // None of the prefixes 1, 11 and 110 is in a Min spin's range, so only the finished 1100 is
      // taken.
      QTest::newRow(qPrintable(s + "Min typed")) << k << type(3 * k - 2, "1100") << "1100|2000|1500#-1@1500|0|--"
                                                 << rec(1100, 2000, 1500, 0);
      QTest::newRow(qPrintable(s + "Max typed")) << k << type(3 * k - 1, "1900") << "1020|1900|1500#-1@1500|0|--"
                                                 << rec(1020, 1900, 1500, 0);
      // The same rate of 1 checks the left box from S3 on, where that box is the lowest bit, but
      // not on S1 and S2, where it shows the sign.
      QTest::newRow(qPrintable(s + "Rate typed")) << k << type(3 * k, "1") << rate(k <= 2 ? "1|--" : "1|x-")
                                                  << rec(1020, 2000, 1500, 1);
      QTest::newRow(qPrintable(s + "midpoint typed")) << k << typeMid(k, "1600") << mid("1600#-1@1600")
                                                      << rec(1020, 2000, 1600, 0);
      QTest::newRow(qPrintable(s + "midpoint arrow")) << k << step(k + 24, -5) << mid("1495#-1@1495")
                                                      << rec(1020, 2000, 1495, 0);
    }

    // 1000 is inside the spin's range but below Min 1020, so Max becomes 1021, and the midpoint of
    // 1500 has to follow it down to 1021.
    QTest::newRow("typed Max below Min raised at once, clamps midpoint")
        << 1 << type(2, "1000") << "1020|1021|1021#-1@1021|0|--" << rec(1020, 1021, 1021, 0);
    QTest::newRow("typed Min above Max raises Max, clamps midpoint")
        << 2 << type(4, "2100") << "2100|2101|2100#-1@2100|0|--" << rec(2100, 2101, 2100, 0);
    // The text stays as typed while the field has the focus; keptValueShownOnLeaving covers its
    // replacement. The countdown still starts, although the recorded bytes equal the base.
    QTest::newRow("typed Min not a number keeps the last value")
        << 4 << type(10, "abc") << "abc|2000|1500#-1@1500|0|--" << kBase;
    QTest::newRow("typed midpoint above Max moved to Max") << 2 << typeMid(2, "2500") << mid("2000#-1@2000")
                                                           << rec(1020, 2000, 2000, 0);
    QTest::newRow("S3 typed midpoint outside Min..Max kept") << 3 << typeMid(3, "5000") << mid("5000#-1@5000")
                                                             << rec(1020, 2000, 5000, 0);
    QTest::newRow("picked AUX1") << 1 << pickMid(1, 0) << mid("AUX1#0@1500") << rec(1020, 2000, 4, 0);
    QTest::newRow("picked THRO") << 8 << pickMid(8, 11) << mid("THRO#11@1500") << rec(1020, 2000, 3, 0);
    // Item 8 is ROLL. The arrow steps from the 1500 the spin still holds, so the midpoint becomes
    // the number 1505 and the item is dropped.
    QTest::newRow("midpoint arrow leaves the picked item")
        << 5 << both(pickMid(5, 8), step(29, 5)) << mid("1505#-1@1505") << rec(1020, 2000, 1505, 0);
    QTest::newRow("S1 rate arrow below 0 checks the box") << 1 << step(3, -1) << rate("-1|x-")
                                                          << rec(1020, 2000, 1500, 0xFF);
    // -7 is 0xF9, whose lowest bit is set, yet no box is checked: a negative rate is not read as
    // flags.
    QTest::newRow("S4 negative rate shows no flags") << 4 << type(12, "-7") << rate("-7|--")
                                                     << rec(1020, 2000, 1500, 0xF9);

    // Checking the box negates the typed 25, and -25 is recorded as 0xE7.
    QTest::newRow("S1 box makes the rate negative") << 1 << both(type(3, "25"), click(1)) << rate("-25|x-")
                                                    << rec(1020, 2000, 1500, 0xE7);
    QTest::newRow("S2 box cleared makes it positive") << 2 << both(type(6, "-25"), click(3)) << rate("25|--")
                                                      << rec(1020, 2000, 1500, 25);
    QTest::newRow("S3 box") << 3 << click(5) << rate("1|x-") << rec(1020, 2000, 1500, 1);
    for (int k = 4; k <= 8; ++k) {
      const QString s = QStringLiteral("S%1 ").arg(k);
      QTest::newRow(qPrintable(s + "left box")) << k << click(2 * k - 1) << rate("1|x-") << rec(1020, 2000, 1500, 1);
      // The right box adds 2 and the left one adds 1, so checking both, as in the S4 row below,
      // records 3.
      QTest::newRow(qPrintable(s + "right box")) << k << click(2 * k) << rate("2|-x") << rec(1020, 2000, 1500, 2);
    }
    QTest::newRow("S4 both boxes") << 4 << both(click(7), click(8)) << rate("3|xx") << rec(1020, 2000, 1500, 3);
  }
  void userChange() {
    QFETCH(int, k);
    QFETCH(Action, act);
    QFETCH(QString, shownRow);
    QFETCH(QByteArray, recorded);
    TestEnv env;
    TForm1 f;
    f.show();
    deliver(f, image());
    act(f);
    QCOMPARE(shown(f, k), shownRow);
    // The full image is compared, so an action that wrote into another servo's record would fail
    // here too.
    QCOMPARE(servoConf(f), hexRecords(image(k, recorded)));
    QCOMPARE(int(f.ChangeCountdown), 3);
    QCOMPARE(int(f.Updating), 0);
  }

  // A field left (Tab, Return, a click elsewhere) showing text its spin did
  // not take shows the recorded value again, and the status line names the
  // field, the text and the value kept, instead of "Changes Sended...": the
  // push the typing started goes out as the field is left, once. What is
  // recorded does not change.
  void keptValueShownOnLeaving_data() {
    QTest::addColumn<QString>("field");   // EditN, or ComboBoxN for a midpoint
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("leave");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<QString>("status");   // empty: the text was taken
    QTest::newRow("S2 Max 3000, Tab") << "Edit5" << "3000" << "Tab" << "2000"
                                      << "S2 Max: 3000 is outside 400..2600, 2000 kept";
    QTest::newRow("S2 Max 3000, Return") << "Edit5" << "3000" << "Return" << "2000"
                                         << "S2 Max: 3000 is outside 400..2600, 2000 kept";
    QTest::newRow("S2 Max 3000, click elsewhere") << "Edit5" << "3000" << "click" << "2000"
                                                  << "S2 Max: 3000 is outside 400..2600, 2000 kept";
    QTest::newRow("S4 Min 900") << "Edit10" << "900" << "Tab" << "1020" << "S4 Min: 900 is outside 1020..2000, 1020 kept";
    // Each keystroke records what it can: 20 was taken on the way to 200.
    QTest::newRow("S1 Rate 200") << "Edit3" << "200" << "Tab" << "20" << "S1 Rate: 200 is outside -120..120, 20 kept";
    QTest::newRow("S7 Rate not a number") << "Edit21" << "1-" << "Tab" << "1" << "S7 Rate: \"1-\" is not a number, 1 kept";
    QTest::newRow("S5 Min emptied") << "Edit13" << "" << "Tab" << "1020" << "S5 Min: \"\" is not a number, 1020 kept";
    QTest::newRow("S2 midpoint 3000") << "ComboBox3" << "3000" << "Tab" << "1500"
                                      << "S2 Midpoint: 3000 is outside 400..2600, 1500 kept";
    // 4000 is within 500..30000 and is taken as the fourth digit arrives; the fifth takes the text
    // out of range, so 4000 is the value kept.
    QTest::newRow("S3 midpoint 40000") << "ComboBox4" << "40000" << "Return" << "4000"
                                       << "S3 Midpoint: 40000 is outside 500..30000, 4000 kept";
    // Typing an item's name is not the same as picking it: the text is read as a number and
    // refused.
    QTest::newRow("S8 midpoint named as an item") << "ComboBox9" << "YAW" << "Tab" << "1500"
                                                  << "S8 Midpoint: \"YAW\" is not a number, 1500 kept";
    QTest::newRow("S2 Max 1900 taken") << "Edit5" << "1900" << "Tab" << "1900" << "";
    QTest::newRow("S2 midpoint list opened: not left") << "ComboBox3" << "3000" << "list" << "3000" << "";
  }
  void keptValueShownOnLeaving() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, leave);
    QFETCH(QString, shownAfter);
    QFETCH(QString, status);
    FormRig b(8);
    QVERIFY(b.pty.ok());
    b.f.show();
    QVERIFY(QTest::qWaitForWindowActive(&b.f));
    deliver(b.f, image());
    // With the timer stopped, a push seen later can only come from leaving the field, not from the
    // countdown running out.
    b.f.Timer1->SetEnabled(false);   // the ticks are run by hand
    // Drains whatever the form has already sent, so that the later read holds only what leaving
    // the field causes.
    b.pty.ReadQuiet();
    QWidget* w = b.f.Panel1->findChild<QWidget*>(field);
    QVERIFY(w);
    auto* combo = qobject_cast<TComboBox*>(w);
    QLineEdit* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(w);
    w->setFocus();
    typeInto(edit, typed);
    if (typed.isEmpty()) QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), typed);
    // Taken after the typing and before leaving, because the keystrokes may already have recorded
    // a prefix such as 20.
    const QString recorded = servoConf(b.f);
    if (leave == QLatin1String("Tab")) QTest::keyClick(w, Qt::Key_Tab);
    if (leave == QLatin1String("Return")) QTest::keyClick(w, Qt::Key_Return);
    if (leave == QLatin1String("click")) QTest::mouseClick(b.f.Edit[1], Qt::LeftButton);
    if (leave == QLatin1String("list")) {
      combo->showPopup();
      QVERIFY(WaitFor([&] { return combo->view()->isVisible(); }));
      // Gives events queued by the opening list time to run, so a replacement of the text that
      // came late would still be caught.
      QTest::qWait(20);
    }
    QCOMPARE(edit->text(), shownAfter);
    QCOMPARE(servoConf(b.f), recorded);
    if (status.isEmpty()) {
      QCOMPARE(b.f.StatusBar1->text(), QStringLiteral("Servo Configuration readed..."));
      return;
    }
    QCOMPARE(b.f.StatusBar1->text(), status);
    const QByteArray sent = b.pty.ReadQuiet();
    // The list must hold exactly one command; a second push of the same change would fail the
    // comparison.
    QCOMPARE(commandsIn(sent), QList<int>{cmdSetServoConf});
    // Three ticks are the full length of a countdown, so one left running after the early push
    // would send again here and overwrite the status line.
    for (int i = 0; i < 3; ++i) b.f.Timer1Timer();
    QVERIFY(b.pty.ReadQuiet().isEmpty());
    QCOMPARE(b.f.StatusBar1->text(), status);
  }

  // The box sets only the sign: at rate 0 nothing changes, so nothing is
  // recorded, and the next recorded change redraws the box.
  void boxAtRateZeroRecordsNothing() {
    TestEnv env;
    TForm1 f;
    f.show();
    deliver(f, image());
    f.CheckBox[1]->click();
    QCOMPARE(shown(f, 1), QStringLiteral("1020|2000|1500#-1@1500|0|x-"));
    QCOMPARE(int(f.ChangeCountdown), 0);
    QCOMPARE(servoConf(f), hexRecords(image()));
    // The touched row is S6, and recording redraws S1 as well: its box is set again from the
    // recorded rate of 0 and comes out clear.
    touch(f, 6);
    QCOMPARE(shown(f, 1), kBaseShown);
    QCOMPARE(int(f.ChangeCountdown), 3);
  }

  // Before any reply, and after the port is closed, the controls move but
  // ServoConf stays and nothing is sent.
  void changesWithoutLoadedConfiguration() {
    FormRig b(6, FormRig::Closed);
    QVERIFY(b.pty.ok());
    b.f.show();
    typeInto(b.f.Edit[1], QStringLiteral("1100"));
    QCOMPARE(servoConf(b.f), hexRecords(QByteArray(56, '\0')));
    QCOMPARE(int(b.f.ChangeCountdown), 0);

    // The same button opens and closes the port, so the second call further down closes it.
    b.f.Button1Click();
    QVERIFY(b.f.AfComPort1->Connected());
    const QByteArray reply = image(2, rec(1100, 1900, 1600, 0xF0));
    deliver(b.f, reply);
    QCOMPARE(int(b.f.ServoConfLoaded), 1);
    // The reply replaces what was typed before, though the spin never took it.
    QCOMPARE(b.f.Edit[1]->text(), QStringLiteral("1020"));
    b.f.Button1Click();   // close
    // Closing the port marks the configuration as not loaded, which is what stops the changes
    // below from being recorded. The bytes themselves stay, as the comparison with the reply
    // shows.
    QCOMPARE(int(b.f.ServoConfLoaded), 0);

    typeInto(b.f.Edit[4], QStringLiteral("1300"));
    b.f.UpDown[26]->StepBy(5);
    b.f.CheckBox[7]->click();
    pick(b.f.ComboBox[2], 3);
    // 0xF0 is -16, so S2's sign box is checked. Min and the midpoint move with the actions while
    // Max and the rate still come from the reply.
    QCOMPARE(shown(b.f, 2), QStringLiteral("1300|1900|1605#-1@1605|-16|x-"));
    QCOMPARE(shown(b.f, 4), QStringLiteral("1020|2000|1500#-1@1500|1|x-"));
    QCOMPARE(servoConf(b.f), hexRecords(reply));
    QCOMPARE(int(b.f.ChangeCountdown), 0);
    // One tick with the countdown at 0 must send nothing.
    b.f.Timer1Timer();
    QCOMPARE(b.pty.Read(1, 200), QByteArray());
  }

  // A reply arriving while a change counts down replaces ServoConf and the
  // page; the countdown runs on and the push carries the reply's values.
  void replyDuringCountdownIsPushed() {
    FormRig b(7, FormRig::Closed);
    QVERIFY(b.pty.ok());
    b.f.show();
    b.f.Button1Click();
    // The ticks are run by hand here, so that the reply lands between them.
    auto holdTimer = [&] { b.f.Timer1->SetEnabled(false); };
    holdTimer();
    deliver(b.f, image());
    holdTimer();
    typeInto(b.f.Edit[13], QStringLiteral("1200"));
    QCOMPARE(int(b.f.ChangeCountdown), 3);
    b.f.Timer1Timer();
    const QByteArray reply = image(3, rec(1030, 1990, 7000, 1));
    deliver(b.f, reply);
    holdTimer();
    QCOMPARE(int(b.f.ChangeCountdown), 2);
    // The 1200 typed into S5's Min is gone: the reply overwrites an edit that has not been pushed
    // yet.
    QCOMPARE(shown(b.f, 5), kBaseShown);
    QCOMPARE(shown(b.f, 3), QStringLiteral("1030|1990|7000#-1@7000|1|x-"));
    // The count goes from 2 to 1 here and nothing may be sent; the tick after it reaches 0 and
    // pushes.
    b.f.Timer1Timer();
    QCOMPARE(b.pty.Read(1, 200), QByteArray());
    b.f.Timer1Timer();
    const QByteArray push = RequestFrame(cmdSetServoConf, std::vector<std::uint8_t>(reply.begin(), reply.end()));
    QCOMPARE(b.pty.Read(push.size()).toHex(' '), push.toHex(' '));
    QCOMPARE(b.f.StatusBar1->text(), QStringLiteral("Changes Sended..."));
  }

  // The whole path on the real timer: reply in, page shown, an edit, and
  // the push frame out on the line.
  void editIsPushedOverThePort() {
    FormRig b(9, FormRig::Closed);
    QVERIFY(b.pty.ok());
    b.f.show();
    b.f.Button1Click();
    // Opening the port hides the page until a configuration arrives, so old values cannot be
    // edited in the meantime.
    QVERIFY(b.f.Panel1->isHidden());
    // Middle 6 is AUX3, item 2, and 0x90 is -112. The bar widens only at the top, to 2300, and its
    // centre is 1100 + 600 = 1700.
    const QByteArray reply = image(2, rec(1100, 2300, 6, 0x90));
    // Written to the line as a complete frame, so the port's receiving side takes part, unlike the
    // tests that call deliver.
    b.pty.Write(ReplyFrame(cmdServoConf, std::vector<std::uint8_t>(reply.begin(), reply.end())));
    QVERIFY(WaitFor([&] { return b.f.ServoConfLoaded == 1; }));
    QVERIFY(!b.f.Panel1->isHidden());
    QCOMPARE(b.f.StatusBar1->text(), QStringLiteral("Servo Configuration readed..."));
    QCOMPARE(shown(b.f, 2), QStringLiteral("1100|2300|AUX3#2@1500|-112|x-"));
    QCOMPARE(bar(b.f, 2), QStringLiteral("1000..2300@1700"));

    typeInto(b.f.Edit[22], QStringLiteral("1250"));
    // S8's record starts at byte 49, after seven records of seven bytes. S2's record must go back
    // unchanged, with the middle as 6 and the rate as 0x90, although the page shows them as AUX3
    // and -112.
    const QByteArray sent = image(2, rec(1100, 2300, 6, 0x90)).replace(49, 7, rec(1250, 2000, 1500, 0));
    const QByteArray push = RequestFrame(cmdSetServoConf, std::vector<std::uint8_t>(sent.begin(), sent.end()));
    QCOMPARE(b.pty.Read(push.size(), 3000).toHex(' '), push.toHex(' '));
    // The frame can be read from the line before the form updates its status text, so the text is
    // waited for and not compared at once.
    QVERIFY(WaitFor([&] { return b.f.StatusBar1->text() == QLatin1String("Changes Sended..."); }));
  }
};

// The moc include after it is needed because the Q_OBJECT class is defined in a .cpp file, and it
// has to follow the class definition.
TRIMDECK_TEST_MAIN(TestServo)
#include "test_servo.moc"
