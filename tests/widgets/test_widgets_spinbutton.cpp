/*
 * Checks a spin button and the field bound to it as its buddy, which may be a line edit, a mask
 * edit or a combo box. Setting a position writes the buddy's text, and asking for Position() reads
 * that text back, falling back on the held value if the text is not a plain number in range. Arrow
 * clicks, Up and Down keys in the buddy and StepBy step from that value and report Click, while
 * SetPosition and SetRange stay silent. Signal spies are attached after the setup so that they
 * count just the action under test.
 */
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <climits>

#include "platform/Error.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/MaskEdit.h"
#include "platform/widgets/SpinButton.h"
#include "tests/widgets/test_widgets.h"

namespace {

// The range goes first because the position is held within the range in force at the time. The
// check confirms that the starting value was not altered, so a row must give a held value inside
// its range.
void setUp(SpinButton& spin, int min, int max, int held) {
  spin.SetRange(min, max);
  spin.SetPosition(held);
  QCOMPARE(spin.HeldPosition(), held);
}

}  // namespace

void TestWidgets::spinSetPosition_data() {
  QTest::addColumn<int>("min");
  QTest::addColumn<int>("max");
  QTest::addColumn<int>("held");
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("expected");
  QTest::addColumn<QString>("buddyText");  // empty: the buddy is not written

  QTest::newRow("inside") << 0 << 100 << 5 << 42 << 42 << "42";
  QTest::newRow("negative") << -50 << 50 << 0 << -7 << -7 << "-7";
  QTest::newRow("above max") << 0 << 100 << 5 << 500 << 100 << "100";
  QTest::newRow("below min") << 0 << 100 << 5 << -1 << 0 << "0";
  QTest::newRow("same value") << 0 << 100 << 5 << 5 << 5 << "";
  // 1000 is held to 100, which is the value already there, so nothing changes and the buddy is not
  // written.
  QTest::newRow("held to the same end") << 0 << 100 << 100 << 1000 << 100 << "";
  QTest::newRow("full int range") << INT_MIN << INT_MAX << 0 << INT_MIN << INT_MIN << "-2147483648";
}

void TestWidgets::spinSetPosition() {
  QFETCH(int, min);
  QFETCH(int, max);
  QFETCH(int, held);
  QFETCH(int, value);
  QFETCH(int, expected);
  QFETCH(QString, buddyText);

  SpinButton spin;
  setUp(spin, min, max, held);
  // The marker text shows whether the buddy was written. If the row expects no write it must
  // survive both the binding and SetPosition.
  QLineEdit buddy(QStringLiteral("untouched"));
  spin.SetBuddy(&buddy);
  QSignalSpy written(&buddy, &QLineEdit::textChanged);
  QSignalSpy clicks(&spin, &SpinButton::Click);

  spin.SetPosition(value);

  QCOMPARE(spin.HeldPosition(), expected);
  QCOMPARE(buddy.text(), buddyText.isEmpty() ? QStringLiteral("untouched") : buddyText);
  QCOMPARE(written.count(), buddyText.isEmpty() ? 0 : 1);
  // Click belongs to steps, so a position set from code must not report one, even if it changes
  // the value.
  QCOMPARE(clicks.count(), 0);
}

void TestWidgets::spinPositionReadsBuddy_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("expected");  // range -10..100, held 5 before

  QTest::newRow("number") << "42" << 42;
  QTest::newRow("negative") << "-3" << -3;
  QTest::newRow("leading zeros") << "007" << 7;
  QTest::newRow("minus zero") << "-0" << 0;
  QTest::newRow("at max") << "100" << 100;
  QTest::newRow("above max") << "101" << 5;
  QTest::newRow("below min") << "-11" << 5;
  // The accepted form is strict: an optional minus and plain digits. A plus sign, blanks,
  // separators and decimals all leave the held 5 in force.
  QTest::newRow("plus sign") << "+4" << 5;
  QTest::newRow("leading blank") << " 42" << 5;
  QTest::newRow("trailing blank") << "42 " << 5;
  QTest::newRow("group separator") << "1,0" << 5;
  QTest::newRow("decimal") << "4.0" << 5;
  QTest::newRow("empty") << "" << 5;
  QTest::newRow("lone minus") << "-" << 5;
  QTest::newRow("letters") << "4a" << 5;
  // Larger than the int maximum of 2147483647, so it must be rejected and not wrapped into some
  // value that might fit the range.
  QTest::newRow("overflow") << "99999999999" << 5;
  // U+0663 is a Unicode digit three outside ASCII. It counts as unreadable text here.
  QTest::newRow("other script digit") << QString(QChar(0x0663)) << 5;
}

void TestWidgets::spinPositionReadsBuddy() {
  QFETCH(QString, text);
  QFETCH(int, expected);

  SpinButton spin;
  setUp(spin, -10, 100, 5);
  QLineEdit buddy;
  spin.SetBuddy(&buddy);
  buddy.setText(text);
  QSignalSpy written(&buddy, &QLineEdit::textChanged);

  QCOMPARE(spin.Position(), expected);
  // Reading also stores the result: after the text 42 is read, the held value has moved from 5 to
  // 42.
  QCOMPARE(spin.HeldPosition(), expected);
  QCOMPARE(written.count(), 0);
  // Reading never tidies the field, so 007 gives 7 but stays on screen as typed.
  QCOMPARE(buddy.text(), text);
}

void TestWidgets::spinArrowClick_data() {
  QTest::addColumn<int>("min");
  QTest::addColumn<int>("max");
  QTest::addColumn<int>("increment");
  QTest::addColumn<int>("held");
  QTest::addColumn<bool>("up");
  QTest::addColumn<int>("expected");
  QTest::addColumn<bool>("clicked");

  QTest::newRow("up") << 0 << 10 << 1 << 5 << true << 6 << true;
  QTest::newRow("down") << 0 << 10 << 1 << 5 << false << 4 << true;
  // 8 + 5 would be 13, so the step is cut to 10. It still counts as a click because the value
  // moved.
  QTest::newRow("up by five, held at max") << 0 << 10 << 5 << 8 << true << 10 << true;
  QTest::newRow("down by five, held at min") << 0 << 10 << 5 << 2 << false << 0 << true;
  QTest::newRow("up at max") << 0 << 10 << 1 << 10 << true << 10 << false;
  QTest::newRow("down at min") << 0 << 10 << 1 << 0 << false << 0 << false;
  // INT_MAX + INT_MAX does not fit in an int, so the limit has to be applied without first
  // overflowing the sum.
  QTest::newRow("no overflow up") << INT_MIN << INT_MAX << INT_MAX << INT_MAX << true << INT_MAX << false;
  QTest::newRow("no overflow down") << INT_MIN << INT_MAX << INT_MAX << INT_MIN << false << INT_MIN << false;
}

void TestWidgets::spinArrowClick() {
  QFETCH(int, min);
  QFETCH(int, max);
  QFETCH(int, increment);
  QFETCH(int, held);
  QFETCH(bool, up);
  QFETCH(int, expected);
  QFETCH(bool, clicked);

  QWidget window;
  auto* spin = new SpinButton(&window);
  spin->setGeometry(0, 0, 15, 21);
  auto* buddy = new QLineEdit(&window);
  buddy->move(20, 0);
  setUp(*spin, min, max, held);
  spin->SetIncrement(increment);
  spin->SetBuddy(buddy);
  // Steps start from the buddy's text if it is readable, so the text has to agree with the held
  // value before the click.
  buddy->setText(QString::number(held));
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QSignalSpy clicks(spin, &SpinButton::Click);
  QSignalSpy written(buddy, &QLineEdit::textChanged);

  // The widget is 21 pixels high: y = 4 falls in the upper half and y = 16 in the lower half.
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, QPoint(7, up ? 4 : 16));

  QCOMPARE(spin->HeldPosition(), expected);
  QCOMPARE(buddy->text(), QString::number(expected));
  // At a limit nothing moves, so there is neither a write nor a Click.
  QCOMPARE(written.count(), clicked ? 1 : 0);
  QCOMPARE(clicks.count(), clicked ? 1 : 0);
  // The signal's first argument tells the direction: true for up, false for down.
  if (clicked) QCOMPARE(clicks.at(0).at(0).toBool(), up);

  // StepBy is the same action from code.
  SpinButton twin;
  setUp(twin, min, max, held);
  QSignalSpy twinClicks(&twin, &SpinButton::Click);
  // The sign gives the direction, and this spin has no buddy, so the step starts from the held
  // value.
  twin.StepBy(up ? increment : -increment);
  QCOMPARE(twin.HeldPosition(), expected);
  QCOMPARE(twinClicks.count(), clicks.count());
}

void TestWidgets::spinBuddyKeys_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<int>("click");  // -1 none, else the up flag

  // Range 0..100, held 5, increment 1.
  QTest::newRow("up from typed value") << "50" << int(Qt::Key_Up) << "51" << 1;
  QTest::newRow("down from typed value") << "50" << int(Qt::Key_Down) << "49" << 0;
  // 5x cannot be read, so the step starts from the held 5 and replaces the text with 6.
  QTest::newRow("unreadable text steps the held value") << "5x" << int(Qt::Key_Up) << "6" << 1;
  // At a limit the key is still taken by the spin, but no Click follows.
  QTest::newRow("up at max") << "100" << int(Qt::Key_Up) << "100" << -1;
  QTest::newRow("down at min") << "0" << int(Qt::Key_Down) << "0" << -1;
}

void TestWidgets::spinBuddyKeys() {
  QFETCH(QString, text);
  QFETCH(int, key);
  QFETCH(QString, expected);
  QFETCH(int, click);

  SpinButton spin;
  setUp(spin, 0, 100, 5);
  TMaskEdit buddy(TMaskEdit::Mask::None);
  spin.SetBuddy(&buddy);
  buddy.setText(text);
  QSignalSpy clicks(&spin, &SpinButton::Click);
  QSignalSpy reachedField(&buddy, &TMaskEdit::KeyDown);

  QTest::keyClick(&buddy, Qt::Key(key));

  QCOMPARE(buddy.text(), expected);
  QCOMPARE(clicks.count(), click < 0 ? 0 : 1);
  if (click >= 0) QCOMPARE(clicks.at(0).at(0).toBool(), click == 1);
  QCOMPARE(reachedField.count(), 0);  // the spin took the key
}

void TestWidgets::spinSetRange() {
  SpinButton spin;
  setUp(spin, 0, 100, 80);
  QLineEdit buddy;
  spin.SetBuddy(&buddy);
  QSignalSpy written(&buddy, &QLineEdit::textChanged);
  QSignalSpy clicks(&spin, &SpinButton::Click);

  // The held 80 is outside 0..50, so it drops to 50 and the buddy is written once.
  spin.SetRange(0, 50);
  QCOMPARE(spin.HeldPosition(), 50);
  QCOMPARE(buddy.text(), QStringLiteral("50"));
  QCOMPARE(written.count(), 1);

  // 50 still fits in the wider range, so there is no second write.
  spin.SetRange(-20, 200);
  QCOMPARE(spin.HeldPosition(), 50);
  QCOMPARE(written.count(), 1);

  // A reversed range throws and leaves both bounds as they were.
  QVERIFY_THROWS_EXCEPTION(TrimdeckError, spin.SetRange(10, 5));
  QCOMPARE(spin.Min(), -20);
  QCOMPARE(spin.Max(), 200);
  QCOMPARE(clicks.count(), 0);
}

void TestWidgets::spinComboBuddy_data() {
  QTest::addColumn<bool>("editable");
  QTest::newRow("editable") << true;
  QTest::newRow("drop-down list") << false;
}

void TestWidgets::spinComboBuddy() {
  QFETCH(bool, editable);

  TComboBox combo(editable);
  combo.addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
  combo.SetItemIndex(1);
  SpinButton spin;
  setUp(spin, 0, 10, 5);
  spin.SetBuddy(&combo);
  QCOMPARE(combo.ItemIndex(), 1);  // binding wrote nothing
  QSignalSpy changes(&combo, &TComboBox::Change);

  // 7 is not one of the items, so the combo shows it as text with index -1. This holds for the
  // drop-down list as well as the editable form.
  spin.SetPosition(7);
  QCOMPARE(combo.Text(), QStringLiteral("7"));
  QCOMPARE(combo.ItemIndex(), -1);

  combo.SetText(QStringLiteral("9"));
  QCOMPARE(spin.Position(), 9);
  // The step starts from the 9 just put in the combo, not from the 7 set earlier.
  spin.StepBy(1);
  QCOMPARE(combo.Text(), QStringLiteral("10"));
  // Writes from code or from the spin do not report Change.
  QCOMPARE(changes.count(), 0);
}

void TestWidgets::spinRebind() {
  SpinButton spin;
  setUp(spin, 0, 10, 5);
  // Allocated on the heap because the test deletes it halfway through, while it is bound.
  auto* first = new TMaskEdit(TMaskEdit::Mask::None);
  first->setText(QStringLiteral("x"));
  TComboBox combo(true);
  spin.SetBuddy(first);
  spin.SetBuddy(&combo);  // replaces the edit as buddy

  spin.SetPosition(6);
  // The replaced edit must no longer receive writes.
  QCOMPARE(first->text(), QStringLiteral("x"));
  QCOMPARE(combo.Text(), QStringLiteral("6"));

  QSignalSpy keys(first, &TMaskEdit::KeyDown);
  QTest::keyClick(first, Qt::Key_Up);
  QCOMPARE(keys.count(), 1);  // no longer taken by the spin
  QCOMPARE(spin.HeldPosition(), 6);

  spin.SetBuddy(first);
  delete first;  // a buddy that goes away unbinds itself
  spin.SetPosition(8);
  QCOMPARE(spin.Position(), 8);

  spin.SetBuddy(&combo);
  spin.SetPosition(7);
  QCOMPARE(combo.Text(), QStringLiteral("7"));
  // SetBuddy accepts more than one field type, so the cast gives the null pointer a type. Null
  // unbinds, and the combo then keeps its 7.
  spin.SetBuddy(static_cast<TComboBox*>(nullptr));
  spin.SetPosition(9);
  QCOMPARE(combo.Text(), QStringLiteral("7"));
}
