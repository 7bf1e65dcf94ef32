/*
 * Checks TMaskEdit as a field of fixed places: typing overwrites places, Backspace and Delete
 * empty them, and an empty place reads as 0 once the user has edited. Keys go in through type() or
 * PressKeys(), messages come back through m_boxes, and Form supplies neighbours to take the focus.
 * The exit tests cover when leaving is refused, what Escape restores, and that a refusal by Tab or
 * click comes before the focus moves. Tests that move the focus need the window active first.
 */
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "platform/widgets/MaskEdit.h"
#include "tests/fixtures/Keys.h"
#include "tests/fixtures/LocaleScope.h"
#include "tests/fixtures/RealErrorBox.h"
#include "tests/widgets/test_widgets.h"

using Mask = TMaskEdit::Mask;
// Needed for the Mask column of the tables, and only valid at global scope.
Q_DECLARE_METATYPE(TMaskEdit::Mask)

namespace {

const QString kRefusal = QStringLiteral("Invalid input value.  Use escape key to abandon changes.");

// Types text; '\b' stands for Backspace.
void type(QWidget* w, const QString& keys) {
  // Sends one key click per character, with the focus wherever it is, so it also works on a field
  // that was never shown.
  for (QChar c : keys) {
    if (c == QLatin1Char('\b'))
      QTest::keyClick(w, Qt::Key_Backspace);
    else
      QTest::keyClicks(w, QString(c));
  }
}

// A field, a masked neighbour after it and a plain edit to move the focus to.
struct Form {
  // The order in which the fields join the window is also the Tab order: Tab from edit goes to
  // neighbour, and Shift+Tab from edit wraps round to other. The window owns all three.
  explicit Form(Mask mask) {
    auto* layout = new QVBoxLayout(&window);
    edit = new TMaskEdit(mask);
    neighbour = new TMaskEdit(Mask::Voltage);
    other = new QLineEdit;
    layout->addWidget(edit);
    layout->addWidget(neighbour);
    layout->addWidget(other);
  }
  QWidget window;
  TMaskEdit* edit;
  TMaskEdit* neighbour;
  QLineEdit* other;
};

// Counts the focus-in events a widget receives.
class FocusIns : public QObject {
 public:
  // Qt drops the filter when this object is destroyed, so it may go before the widget it watches.
  explicit FocusIns(QWidget* w) { w->installEventFilter(this); }
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::FocusIn) ++count;
    // False lets the event through; the filter only counts.
    return false;
  }
};

}  // namespace

// A voltage has two places before the point and one after it. Program text stays exactly as
// written until an edit changes something, and only then is it laid out on the places.
void TestWidgets::maskTyping_data() {
  QTest::addColumn<Mask>("mask");
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("program");  // set by the program first
  QTest::addColumn<QString>("keys");     // see PressKeys
  QTest::addColumn<QString>("expected");

  // The 1 and the 2 fill the first two places and the letter and the blank are dropped. The
  // untouched last place reads 0, giving "12.0".
  QTest::newRow("voltage: letters and blanks dropped") << Mask::Voltage << "" << "  . " << "1a Space 2" << "12.0";
  QTest::newRow("voltage: the point moves the digits up to it") << Mask::Voltage << "" << "  . " << "9.5" << "09.5";
  QTest::newRow("voltage: a second point is dropped") << Mask::Voltage << "" << "  . " << "1..5" << "01.5";
  // Home 2 makes "20.5". The point then pushes the single typed digit up to it, over the program's
  // 0, for "02.5", and the 7 replaces the 5.
  QTest::newRow("voltage: the point moves the typed digit over the program's")
      << Mask::Voltage << "" << "10.5" << "Home 2 . 7" << "02.7";
  // Both places before the point have been typed, so there is nothing to push and the cursor just
  // passes the point.
  QTest::newRow("voltage: the point behind two typed digits only moves on")
      << Mask::Voltage << "" << "10.5" << "Home 2 3 . 7" << "23.7";
  // The second Right passes the point, so the 7 replaces the 5 and not the point.
  QTest::newRow("voltage: Right steps over the point") << Mask::Voltage << "" << "12.5" << "Home Right Right 7" << "12.7";
  QTest::newRow("voltage: Left steps over the point") << Mask::Voltage << "" << "12.5" << "End Left Left 3" << "13.5";
  // The two Deletes empty the 1 and the 2 and move on past the point, so the 7 lands in the last
  // place.
  QTest::newRow("voltage: Delete clears forward, the point stays")
      << Mask::Voltage << "" << "12.5" << "Home Del Del 7" << "00.7";
  QTest::newRow("voltage: cut clears the places") << Mask::Voltage << "" << "12.5" << "Ctrl+A Ctrl+X" << "00.0";
  QTest::newRow("voltage: editing keys the mask does not offer change nothing")
      << Mask::Voltage << "" << "12.5" << "Ctrl+BS Ctrl+Del Ctrl+K Ctrl+Z" << "12.5";
  // The point key is taken as the decimal separator and written as the locale's comma.
  QTest::newRow("voltage: comma locale, point key") << Mask::Voltage << "de_DE" << "  . " << "1.5" << "01,5";
  QTest::newRow("voltage: comma locale, comma key") << Mask::Voltage << "de_DE" << "10,5" << "Home 2 , 7" << "02,7";
  // The 9 goes next to the point and not into the first place, so emptying the last place and
  // typing 5 gives "09.5" and not "90.5".
  QTest::newRow("voltage: program number laid on by its value") << Mask::Voltage << "" << "9.0" << "End BS 5" << "09.5";
  // Only "12" fits before the point, and Backspace empties the last place, which leaves "12.0".
  QTest::newRow("voltage: long program text taken place by place")
      << Mask::Voltage << "" << "123.45" << "End BS" << "12.0";
  // There is no place behind the end for the 7, so nothing is edited and the long text stays as it
  // was.
  QTest::newRow("voltage: program text kept when nothing changes") << Mask::Voltage << "" << "123.45" << "End 7" << "123.45";
  QTest::newRow("digits: letters and points dropped") << Mask::ThreeDigits << "" << "" << "1a.2-3" << "123";
  QTest::newRow("digits: overwrite") << Mask::ThreeDigits << "" << "131" << "Home 2" << "231";
  // "5" is laid out as "005". Backspace empties the last place and the 7 fills it.
  QTest::newRow("digits: a short program number has its zeros")
      << Mask::ThreeDigits << "" << "5" << "End BS 7" << "007";
  QTest::newRow("digits: three at most") << Mask::ThreeDigits << "" << "" << "12345" << "123";
  QTest::newRow("digits: program text as given") << Mask::ThreeDigits << "" << "12345x" << "" << "12345x";
  QTest::newRow("no mask") << Mask::None << "" << "" << "ab.,?xyz" << "ab.,?xyz";
}

void TestWidgets::maskTyping() {
  QFETCH(Mask, mask);
  QFETCH(QString, locale);
  QFETCH(QString, program);
  QFETCH(QString, keys);
  QFETCH(QString, expected);

  LocaleScope scope(locale);
  TMaskEdit edit(mask);
  edit.setText(program);
  // Program text must come back unaltered, whatever the mask.
  QCOMPARE(edit.text(), program);
  PressKeys(&edit, keys);
  QCOMPARE(edit.text(), expected);
  // The modified flag has to be set exactly when the text differs from what the program wrote;
  // dropped keys alone must not set it.
  QCOMPARE(edit.isModified(), expected != program);
}

// Pasted text is filtered character by character, as if typed, and never refused as a whole: "1a"
// puts in the 1 and gives "100".
void TestWidgets::maskPaste_data() {
  QTest::addColumn<Mask>("mask");
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("clip");
  QTest::addColumn<QString>("expected");

  QTest::newRow("digits") << Mask::ThreeDigits << "" << "12" << "120";
  QTest::newRow("letter dropped") << Mask::ThreeDigits << "" << "1a" << "100";
  // The cursor stands at the end after setText, so no pasted digit finds a place. Nothing changes,
  // and the text stays "9" without being filled up to three digits.
  QTest::newRow("past the last place dropped") << Mask::ThreeDigits << "9" << "123" << "9";
  QTest::newRow("voltage") << Mask::Voltage << "" << "1.5" << "01.5";
  // The cursor is already past the point, so the pasted point is dropped and the 5 fills the last
  // place. The edit also lays out the 1 as "01".
  QTest::newRow("point behind the cursor dropped") << Mask::Voltage << "1." << ".5" << "01.5";
  QTest::newRow("no mask") << Mask::None << "" << "a-b" << "a-b";
}

void TestWidgets::maskPaste() {
  QFETCH(Mask, mask);
  QFETCH(QString, start);
  QFETCH(QString, clip);
  QFETCH(QString, expected);

  TMaskEdit edit(mask);
  edit.setText(start);
  QGuiApplication::clipboard()->setText(clip);
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(edit.text(), expected);
}

// What counts is whether places the user has touched are filled, not how the text looks. A null
// QString in the last column means no write by the program.
void TestWidgets::maskExit_data() {
  QTest::addColumn<Mask>("mask");
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("refused");
  QTest::addColumn<QString>("written");   // then written by the program, while focused

  // The emptied place reads as 0, so the text has three digits, but the place is still open and
  // the exit is refused.
  QTest::newRow("digit removed") << Mask::ThreeDigits << "123" << "\b" << true << QString();
  QTest::newRow("all removed") << Mask::ThreeDigits << "123" << "\b\b\b" << true << QString();
  QTest::newRow("digit replaced") << Mask::ThreeDigits << "123" << "\b4" << false << QString();
  QTest::newRow("short program text, unchanged") << Mask::ThreeDigits << "1" << "" << false << QString();
  // The field started empty and no digit is left, yet it has been edited and its places are open,
  // so it is refused.
  QTest::newRow("typed and cleared again") << Mask::ThreeDigits << "" << "1\b" << true << QString();
  QTest::newRow("short text written by a spin") << Mask::ThreeDigits << "131" << "" << false << "5";
  // The write by the program settles the field, so "13" is accepted although the user had emptied
  // a place.
  QTest::newRow("typed short, then written") << Mask::ThreeDigits << "131" << "\b" << false << "13";
  QTest::newRow("voltage positions are optional") << Mask::Voltage << "12.5" << "\b\b\b" << false << QString();
  QTest::newRow("no mask") << Mask::None << "" << "x" << false << QString();
}

void TestWidgets::maskExit() {
  QFETCH(Mask, mask);
  QFETCH(QString, start);
  QFETCH(QString, typed);
  QFETCH(bool, refused);
  QFETCH(QString, written);

  Form form(mask);
  form.edit->setText(start);
  QVERIFY(showActive(form.window));
  form.edit->setFocus();
  QVERIFY(form.edit->hasFocus());
  QSignalSpy exits(form.edit, &TMaskEdit::Exit);
  type(form.edit, typed);
  if (!written.isNull()) form.edit->setText(written);

  form.other->setFocus();
  QCoreApplication::processEvents();  // the focus comes back deferred

  // Taking the errors also empties the list, which the count for the twin further down relies on.
  QCOMPARE(m_boxes->TakeErrors(), refused ? QStringList{kRefusal} : QStringList{});
  QCOMPARE(exits.count(), refused ? 0 : 1);
  QCOMPARE(form.edit->hasFocus(), refused);

  // The same decision without a focus change.
  TMaskEdit twin(mask);
  twin.setText(start);
  type(&twin, typed);
  if (!written.isNull()) twin.setText(written);
  QSignalSpy twinExits(&twin, &TMaskEdit::Exit);
  twin.SimulateExit();
  QCOMPARE(m_boxes->TakeErrors().size(), refused ? 1 : 0);
  QCOMPARE(twinExits.count(), refused ? 0 : 1);
}

// Escape brings back "12" and clears the modified flag. Two digits are short for this mask, but
// the text is the program's again, so the field can be left without a message.
void TestWidgets::maskEscapeAbandons() {
  Form form(Mask::ThreeDigits);
  form.edit->setText(QStringLiteral("12"));
  QVERIFY(showActive(form.window));
  form.edit->setFocus();
  QSignalSpy exits(form.edit, &TMaskEdit::Exit);

  type(form.edit, QStringLiteral("\b\b7"));
  QVERIFY(form.edit->isModified());
  QTest::keyClick(form.edit, Qt::Key_Escape);
  QCOMPARE(form.edit->text(), QStringLiteral("12"));
  QVERIFY(!form.edit->isModified());

  form.other->setFocus();
  QCoreApplication::processEvents();
  QCOMPARE(m_boxes->errors, QStringList{});
  QCOMPARE(exits.count(), 1);
  QVERIFY(form.other->hasFocus());
}

// Escape goes back to the last text the program wrote, never further.
void TestWidgets::maskEscape_data() {
  // Each row ends with Escape, and the expected text is whatever the program wrote last.
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("before");   // keys before the program writes
  QTest::addColumn<QString>("written");  // by the program; null for no write
  QTest::addColumn<QString>("after");    // keys after it
  QTest::addColumn<QString>("expected");

  QTest::newRow("typing abandoned") << "10.5" << "Home 2 BS" << QString() << "" << "10.5";
  QTest::newRow("program text kept") << "10.5" << "Home 2" << "10.6" << "" << "10.6";
  // Home 1 1 already turns "10.5" into "11.5", so the write changes no character. It still sets a
  // new text to go back to, and Escape must not return to "10.5".
  QTest::newRow("program wrote the typed text") << "10.5" << "Home 1 1" << "11.5" << "" << "11.5";
  // The keys after the write make "33.6", and Escape goes back to "10.6" and not to the "10.5" of
  // the start.
  QTest::newRow("typing after the program wrote") << "10.5" << "Home 2" << "10.6" << "Home 3 3" << "10.6";
}

void TestWidgets::maskEscape() {
  QFETCH(QString, start);
  QFETCH(QString, before);
  QFETCH(QString, written);
  QFETCH(QString, after);
  QFETCH(QString, expected);

  Form form(Mask::Voltage);
  form.edit->setText(start);
  QVERIFY(showActive(form.window));
  form.edit->setFocus();
  PressKeys(form.edit, before);
  // isNull and not isEmpty: only a null string means that the program writes nothing.
  if (!written.isNull()) form.edit->setText(written);
  PressKeys(form.edit, after);
  QTest::keyClick(form.edit, Qt::Key_Escape);
  QCOMPARE(form.edit->text(), expected);
  QVERIFY(!form.edit->isModified());
}

// A refused exit stops the focus before it moves: nothing else is entered
// and no other field is left, with the error box the tests use and with the
// real one. After Escape the field can be left.
void TestWidgets::maskRefusalBeforeFocusMoves_data() {
  QTest::addColumn<QString>("move");
  QTest::addColumn<bool>("realBox");
  // Gives six rows, each way of leaving with the captured error box and with the real one.
  for (const char* move : {"tab", "backtab", "click"}) {
    QTest::addRow("%s", move) << QString::fromLatin1(move) << false;
    QTest::addRow("%s, real box", move) << QString::fromLatin1(move) << true;
  }
}

void TestWidgets::maskRefusalBeforeFocusMoves() {
  QFETCH(QString, move);
  QFETCH(bool, realBox);

  Form form(Mask::ThreeDigits);
  form.edit->setText(QStringLiteral("123"));
  QVERIFY(showActive(form.window));
  // The field is entered by Shift+Tab from its neighbour, as a user would. The spies and counters
  // are created after that, so this first move is not in their counts.
  form.neighbour->setFocus();
  QTest::keyClick(form.neighbour, Qt::Key_Tab, Qt::ShiftModifier);
  QVERIFY(form.edit->hasFocus());
  QSignalSpy exits(form.edit, &TMaskEdit::Exit);
  QSignalSpy neighbourExits(form.neighbour, &TMaskEdit::Exit);
  FocusIns neighbourIns(form.neighbour), otherIns(form.other);
  std::unique_ptr<RealErrorBox> box;
  if (realBox) box = std::make_unique<RealErrorBox>();

  // Makes one attempt to leave in the way the row names, then handles pending events so that
  // deferred focus changes are done before the checks.
  const auto leave = [&] {
    if (move == QLatin1String("tab")) QTest::keyClick(form.edit, Qt::Key_Tab);
    else if (move == QLatin1String("backtab")) QTest::keyClick(form.edit, Qt::Key_Tab, Qt::ShiftModifier);
    else QTest::mouseClick(form.neighbour, Qt::LeftButton);
    QCoreApplication::processEvents();
  };
  PressKeys(form.edit, QStringLiteral("End BS"));   // entered with all selected
  QCOMPARE(form.edit->text(), QStringLiteral("120"));
  // Two attempts in a row: the first refusal must leave the field able to refuse again, so two
  // messages are expected.
  leave();
  leave();
  QCOMPARE(realBox ? box->texts : m_boxes->errors, (QStringList{kRefusal, kRefusal}));
  // Retries for a while, because the focus need not be back at once.
  QTRY_VERIFY(form.edit->hasFocus());
  QCOMPARE(neighbourIns.count + otherIns.count, 0);
  QCOMPARE(exits.count(), 0);
  // The text is "120" with the third place open, and position 2 is right before it, so the next
  // digit fills it.
  QCOMPARE(form.edit->cursorPosition(), 2);   // at the place to fill

  QTest::keyClick(form.edit, Qt::Key_Escape);
  QCOMPARE(form.edit->text(), QStringLiteral("123"));
  leave();
  // Still the two messages from before Escape, so the accepted exit has added none.
  QCOMPARE((realBox ? box->texts : m_boxes->TakeErrors()).size(), 2);
  QCOMPARE(exits.count(), 1);
  QCOMPARE(neighbourExits.count(), 0);
  QVERIFY(!form.edit->hasFocus());
  // Exactly one field is entered now: the neighbour for Tab and click, the plain edit for
  // Shift+Tab, which wraps round. Hence the sum of the two counters.
  QCOMPARE(neighbourIns.count + otherIns.count, 1);
}

// Here setFocus from code moves the focus, where no key or click can be held back, and the field
// has to get it back afterwards. One message comes from the refused attempt and one Exit from the
// accepted one.
void TestWidgets::maskRefusalKeepsEntryText() {
  Form form(Mask::ThreeDigits);
  form.edit->setText(QStringLiteral("123"));
  QVERIFY(showActive(form.window));
  form.edit->setFocus();
  QSignalSpy exits(form.edit, &TMaskEdit::Exit);
  type(form.edit, QStringLiteral("\b"));

  form.other->setFocus();
  QCoreApplication::processEvents();
  QVERIFY(form.edit->hasFocus());

  // Coming back after the refusal is no new entry: Escape goes back to the
  // text from before the change, and then the field may be left.
  QTest::keyClick(form.edit, Qt::Key_Escape);
  QCOMPARE(form.edit->text(), QStringLiteral("123"));
  form.other->setFocus();
  QCoreApplication::processEvents();
  QCOMPARE(m_boxes->TakeErrors().size(), 1);
  QCOMPARE(exits.count(), 1);
  QVERIFY(form.other->hasFocus());
}

void TestWidgets::maskIgnoredFocusReasons_data() {
  QTest::addColumn<int>("reason");
  QTest::newRow("popup") << int(Qt::PopupFocusReason);
  QTest::newRow("other window") << int(Qt::ActiveWindowFocusReason);
}

void TestWidgets::maskIgnoredFocusReasons() {
  QFETCH(int, reason);

  Form form(Mask::ThreeDigits);
  form.edit->setText(QStringLiteral("123"));
  QVERIFY(showActive(form.window));
  form.edit->setFocus();
  QSignalSpy exits(form.edit, &TMaskEdit::Exit);
  type(form.edit, QStringLiteral("\b"));

  // Sent directly, so the field handles a focus loss with the given reason while it really keeps
  // the focus. A place is open, so an ordinary exit would raise a message here.
  QFocusEvent out(QEvent::FocusOut, Qt::FocusReason(reason));
  QApplication::sendEvent(form.edit, &out);
  QFocusEvent in(QEvent::FocusIn, Qt::FocusReason(reason));
  QApplication::sendEvent(form.edit, &in);
  QCOMPARE(m_boxes->errors, QStringList{});
  QCOMPARE(exits.count(), 0);

  // Still the same entry: Escape restores the text from before the change.
  QTest::keyClick(form.edit, Qt::Key_Escape);
  QCOMPARE(form.edit->text(), QStringLiteral("123"));
}

// The codes are Windows virtual-key codes. 38 and 40 are Up and Down but also the character codes
// of "&" and "(", so a handler that passed character codes on would report arrows for those two;
// they have to give 0.
void TestWidgets::maskKeyDown_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("vkey");
  QTest::addColumn<QString>("text");  // the field's text afterwards

  QTest::newRow("up") << int(Qt::Key_Up) << 38 << "";
  QTest::newRow("down") << int(Qt::Key_Down) << 40 << "";
  QTest::newRow("left") << int(Qt::Key_Left) << 37 << "";
  QTest::newRow("return") << int(Qt::Key_Return) << 13 << "";
  QTest::newRow("tab, which moves the focus") << int(Qt::Key_Tab) << 9 << "";
  QTest::newRow("digit reaches the field") << int(Qt::Key_1) << 49 << "1";
  QTest::newRow("letter reaches the field") << int(Qt::Key_A) << 65 << "a";
  QTest::newRow("ampersand is not up") << int(Qt::Key_Ampersand) << 0 << "&";
  QTest::newRow("parenthesis is not down") << int(Qt::Key_ParenLeft) << 0 << "(";
}

void TestWidgets::maskKeyDown() {
  QFETCH(int, key);
  QFETCH(int, vkey);
  QFETCH(QString, text);

  // In a form, so that Tab really moves the focus on.
  Form form(Mask::None);
  QVERIFY(showActive(form.window));
  form.edit->setFocus();
  QSignalSpy downs(form.edit, &TMaskEdit::KeyDown);
  QTest::keyClick(form.edit, Qt::Key(key));
  // Exactly one signal, also for Tab, which moves the focus on and leaves the text empty.
  QCOMPARE(downs.count(), 1);
  QCOMPARE(downs.at(0).at(0).toInt(), vkey);
  QCOMPARE(form.edit->text(), text);
}
