/*
 * Drives TMaskEdit with key clicks, pastes and focus changes, and checks its text, its Exit and
 * KeyDown signals and the messages it raises. Most tests are a pair: the _data function fills a
 * table and the test runs once for each row. Refusals are read from m_messages, which the error
 * box sink fills and init() empties before each row. Tests about leaving the field use Form, which
 * has a second widget to take the focus, and need the window active before they set it.
 */
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "platform/widgets/MaskEdit.h"
#include "tests/widgets/WidgetsTest.h"

using Mask = TMaskEdit::Mask;
// Lets a Mask travel in a QVariant, which addColumn and QFETCH need. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TMaskEdit::Mask)

namespace {

// Compared character for character, including the two spaces after the first full stop.
const QString kRefusal = QStringLiteral("Invalid input value.  Use escape key to abandon changes.");

// Types text; '\b' stands for Backspace.
void type(QWidget* w, const QString& keys) {
  // Each character is a key click of its own, so the field judges them one at a time: "\b\b7" is
  // two Backspaces and then a 7.
  for (QChar c : keys) {
    if (c == QLatin1Char('\b'))
      QTest::keyClick(w, Qt::Key_Backspace);
    else
      QTest::keyClicks(w, QString(c));
  }
}

// A field and a neighbour to move the focus to.
struct Form {
  // The layout is already installed on the window, so addWidget makes the window the parent of
  // both fields. The window deletes them with itself, and they must not be deleted here.
  explicit Form(Mask mask) {
    auto* layout = new QVBoxLayout(&window);
    edit = new TMaskEdit(mask);
    other = new QLineEdit;
    layout->addWidget(edit);
    layout->addWidget(other);
  }
  QWidget window;
  TMaskEdit* edit;
  QLineEdit* other;
};

// Sets the default locale for one scope and puts the old one back in the destructor, which also
// runs when a failed QCOMPARE returns early. An empty name leaves the locale alone.
class LocaleScope {
 public:
  explicit LocaleScope(const QString& name) {
    if (!name.isEmpty()) QLocale::setDefault(QLocale(name));
  }
  ~LocaleScope() { QLocale::setDefault(m_saved); }

 private:
  // A default-constructed QLocale is a copy of the current default. As a member it is built before
  // the constructor body runs, so it holds the locale from before the change.
  QLocale m_saved;
};

}  // namespace

// Typed characters that the mask does not take are dropped one by one, while text set by the
// program goes in as given, even if it breaks the mask.
void WidgetsTest::maskTyping_data() {
  QTest::addColumn<Mask>("mask");
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("program");  // set by the program first
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("expected");

  QTest::newRow("digits only") << Mask::ThreeDigits << "" << "" << "1a2-3" << "123";
  QTest::newRow("three at most") << Mask::ThreeDigits << "" << "" << "12345" << "123";
  QTest::newRow("no separator in digits") << Mask::ThreeDigits << "" << "" << "1.2" << "12";
  QTest::newRow("voltage") << Mask::Voltage << "" << "" << "12.5" << "12.5";
  QTest::newRow("one separator") << Mask::Voltage << "" << "" << "1..2" << "1.2";
  QTest::newRow("blanks, no letters") << Mask::Voltage << "" << "" << " 1x2" << " 12";
  // The limit of four counts the separator: "12.5" is full, so the 6 is dropped.
  QTest::newRow("four at most") << Mask::Voltage << "" << "" << "12.56" << "12.5";
  QTest::newRow("locale decimal point") << Mask::Voltage << "de_DE" << "" << "1,5" << "1,5";
  // The comma is taken as the separator, and the point after it is then one too many.
  QTest::newRow("either separator, still one") << Mask::Voltage << "de_DE" << "" << "1,.5" << "1,5";
  QTest::newRow("no mask") << Mask::None << "" << "" << "ab.,?xyz" << "ab.,?xyz";
  QTest::newRow("program text as given") << Mask::ThreeDigits << "" << "12345x" << "" << "12345x";
  QTest::newRow("typing onto long program text") << Mask::ThreeDigits << "" << "12345" << "6" << "12345";
  // The text starts at six characters, over the limit for typing. Deleting must still work: two
  // Backspaces leave "123.".
  QTest::newRow("shortening long program text") << Mask::Voltage << "" << "123.45" << "\b\b" << "123.";
  // Backspace leaves "1..", and the 3 is still taken although the program's text already has two
  // separators.
  QTest::newRow("program text with two separators") << Mask::Voltage << "" << "1..2" << "\b3" << "1..3";
}

void WidgetsTest::maskTyping() {
  QFETCH(Mask, mask);
  QFETCH(QString, locale);
  QFETCH(QString, program);
  QFETCH(QString, typed);
  QFETCH(QString, expected);

  // Declared before the field, so the locale is in place when the field is built and is restored
  // only after the field is gone.
  LocaleScope scope(locale);
  TMaskEdit edit(mask);
  edit.setText(program);
  QCOMPARE(edit.text(), program);
  type(&edit, typed);
  QCOMPARE(edit.text(), expected);
}

// A paste is taken whole or not at all: "1a" leaves the field empty and does not put in the 1.
void WidgetsTest::maskPaste_data() {
  QTest::addColumn<Mask>("mask");
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("clip");
  QTest::addColumn<QString>("expected");

  QTest::newRow("digits") << Mask::ThreeDigits << "" << "12" << "12";
  QTest::newRow("letter refused") << Mask::ThreeDigits << "" << "1a" << "";
  // The 9 and the three pasted digits would make four, so nothing is pasted.
  QTest::newRow("too long refused") << Mask::ThreeDigits << "9" << "123" << "9";
  QTest::newRow("voltage") << Mask::Voltage << "" << "1.5" << "1.5";
  QTest::newRow("second separator refused") << Mask::Voltage << "1." << ".5" << "1.";
  QTest::newRow("no mask") << Mask::None << "" << "a-b" << "a-b";
}

void WidgetsTest::maskPaste() {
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

// Leaving is refused when the user's typing has left a three-digit field short. A null QString in
// the last column means that the program writes nothing.
void WidgetsTest::maskExit_data() {
  QTest::addColumn<Mask>("mask");
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("refused");
  QTest::addColumn<QString>("written");   // then written by the program, while focused

  QTest::newRow("digit removed") << Mask::ThreeDigits << "123" << "\b" << true << QString();
  QTest::newRow("all removed") << Mask::ThreeDigits << "123" << "\b\b\b" << true << QString();
  QTest::newRow("digit replaced") << Mask::ThreeDigits << "123" << "\b4" << false << QString();
  QTest::newRow("short program text, unchanged") << Mask::ThreeDigits << "1" << "" << false << QString();
  // The text is back to the empty string it started from, which counts as unchanged, so the field
  // may be left.
  QTest::newRow("changed and changed back") << Mask::ThreeDigits << "" << "1\b" << false << QString();
  QTest::newRow("short text written by a spin") << Mask::ThreeDigits << "131" << "" << false << "5";
  // Backspace turns "131" into "13" and the program then writes the same "13". The text is equal,
  // but it now comes from the program, and the exit is accepted.
  QTest::newRow("typed short, then written") << Mask::ThreeDigits << "131" << "\b" << false << "13";
  QTest::newRow("voltage positions are optional") << Mask::Voltage << "12.5" << "\b\b\b" << false << QString();
  QTest::newRow("no mask") << Mask::None << "" << "x" << false << QString();
}

void WidgetsTest::maskExit() {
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
  // The Exit signal and the message exclude each other: a refused row expects one message, no
  // signal and the focus back in the field; an accepted row expects one signal and no message.
  QSignalSpy exits(form.edit, &TMaskEdit::Exit);
  type(form.edit, typed);
  if (!written.isNull()) form.edit->setText(written);

  form.other->setFocus();
  QCoreApplication::processEvents();  // the focus comes back deferred

  QCOMPARE(m_messages, refused ? QStringList{kRefusal} : QStringList{});
  QCOMPARE(exits.count(), refused ? 0 : 1);
  QCOMPARE(form.edit->hasFocus(), refused);

  // The same decision without a focus change.
  m_messages.clear();
  // The twin is never shown or focused, so SimulateExit() alone has to reach the same verdict. The
  // messages were cleared first, so that the form's refusal is not counted again.
  TMaskEdit twin(mask);
  twin.setText(start);
  type(&twin, typed);
  if (!written.isNull()) twin.setText(written);
  QSignalSpy twinExits(&twin, &TMaskEdit::Exit);
  twin.SimulateExit();
  QCOMPARE(m_messages.size(), refused ? 1 : 0);
  QCOMPARE(twinExits.count(), refused ? 0 : 1);
}

// After Escape the field holds "12" again. That is short for three digits, but it is the program's
// own text, so leaving is accepted without a message.
void WidgetsTest::maskEscapeAbandons() {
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
  QCOMPARE(m_messages, QStringList{});
  QCOMPARE(exits.count(), 1);
  QVERIFY(form.other->hasFocus());
}

// Backspace leaves "12" and the first attempt to leave is refused. Over the whole test that makes
// one message, and one Exit from the second attempt.
void WidgetsTest::maskRefusalKeepsEntryText() {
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
  QCOMPARE(m_messages.size(), 1);
  QCOMPARE(exits.count(), 1);
  QVERIFY(form.other->hasFocus());
}

void WidgetsTest::maskIgnoredFocusReasons_data() {
  QTest::addColumn<int>("reason");
  QTest::newRow("popup") << int(Qt::PopupFocusReason);
  QTest::newRow("other window") << int(Qt::ActiveWindowFocusReason);
}

void WidgetsTest::maskIgnoredFocusReasons() {
  QFETCH(int, reason);

  Form form(Mask::ThreeDigits);
  form.edit->setText(QStringLiteral("123"));
  QVERIFY(showActive(form.window));
  form.edit->setFocus();
  QSignalSpy exits(form.edit, &TMaskEdit::Exit);
  type(form.edit, QStringLiteral("\b"));

  // The events are sent straight to the field, so it sees the reason while the real focus stays
  // where it is. With "12" in the field an ordinary exit would be refused, so silence shows that
  // the reason was looked at.
  QFocusEvent out(QEvent::FocusOut, Qt::FocusReason(reason));
  QApplication::sendEvent(form.edit, &out);
  QFocusEvent in(QEvent::FocusIn, Qt::FocusReason(reason));
  QApplication::sendEvent(form.edit, &in);
  QCOMPARE(m_messages, QStringList{});
  QCOMPARE(exits.count(), 0);

  // Still the same entry: Escape restores the text from before the change.
  QTest::keyClick(form.edit, Qt::Key_Escape);
  QCOMPARE(form.edit->text(), QStringLiteral("123"));
}

// The expected codes are Windows virtual-key codes, not characters. Up is 38 and Down is 40, which
// are also the character codes of "&" and "(", so those two keys have to report 0 and still type
// their character.
void WidgetsTest::maskKeyDown_data() {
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

void WidgetsTest::maskKeyDown() {
  QFETCH(int, key);
  QFETCH(int, vkey);
  QFETCH(QString, text);

  // In a form, so that Tab really moves the focus on.
  Form form(Mask::None);
  QVERIFY(showActive(form.window));
  form.edit->setFocus();
  QSignalSpy downs(form.edit, &TMaskEdit::KeyDown);
  QTest::keyClick(form.edit, Qt::Key(key));
  // One signal per key click, also for Tab, although that key takes the focus away.
  QCOMPARE(downs.count(), 1);
  QCOMPARE(downs.at(0).at(0).toInt(), vkey);
  QCOMPARE(form.edit->text(), text);
}
