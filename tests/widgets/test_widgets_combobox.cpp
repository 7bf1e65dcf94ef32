/*
 * Checks how TComboBox keeps its item index, its text and its Change signal in step. Keys and
 * clicks from the user must raise Change, while SetText and SetItemIndex must stay silent. Text in
 * the edit field never selects an item by itself, even when it equals one. The last test compares
 * the opened drop-down with that of a plain editable QComboBox.
 */
#include <QAbstractItemView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "platform/Error.h"
#include "platform/widgets/ComboBox.h"
#include "tests/widgets/test_widgets.h"

namespace {

// Valid indexes are 0 to 2, so size() is the first one out of range.
const QStringList kItems = {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")};

}  // namespace

void TestWidgets::comboTypingClearsSelection() {
  TComboBox combo(true);
  combo.addItems(kItems);
  combo.SetItemIndex(1);
  QSignalSpy changes(&combo, &TComboBox::Change);
  // Watches the inner edit field as well, because a short-lived empty text would not show in the
  // final state.
  QSignalSpy fieldText(combo.lineEdit(), &QLineEdit::textChanged);

  // The cursor stands behind "Be", so the x makes "Bexta" and the cursor moves to 3. The index
  // drops to -1 without taking the text or the cursor with it.
  combo.lineEdit()->setCursorPosition(2);
  QTest::keyClick(combo.lineEdit(), Qt::Key_X);

  QCOMPARE(combo.ItemIndex(), -1);
  QCOMPARE(combo.Text(), QStringLiteral("Bexta"));
  QCOMPARE(combo.lineEdit()->cursorPosition(), 3);
  QCOMPARE(changes.count(), 1);
  // Clearing the index must not flash an empty field at listeners.
  QCOMPARE(fieldText.count(), 1);
  QCOMPARE(fieldText.at(0).at(0).toString(), QStringLiteral("Bexta"));

  // The index is already -1 here, so Change has to follow the typing and not only a change of
  // index.
  QTest::keyClick(combo.lineEdit(), Qt::Key_Y);
  QCOMPARE(combo.Text(), QStringLiteral("Bexyta"));
  QCOMPARE(changes.count(), 2);
}

void TestWidgets::comboTypedTextIsNeverAnItem() {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* combo = new TComboBox(true);
  auto* other = new QLineEdit;
  layout->addWidget(combo);
  layout->addWidget(other);
  combo->addItems(kItems);  // QComboBox selects the first item here
  // Undoes that first selection, so the typing starts from an empty field.
  combo->SetText(QString());
  QVERIFY(showActive(window));
  combo->setFocus();
  QSignalSpy changes(combo, &TComboBox::Change);

  QTest::keyClicks(combo->lineEdit(), QStringLiteral("Al"));
  QCOMPARE(combo->Text(), QStringLiteral("Al"));  // no completion
  QTest::keyClicks(combo->lineEdit(), QStringLiteral("pha"));
  // Return and the loss of focus are the moments when a plain editable QComboBox looks for a
  // matching item or inserts the text. Neither may happen here.
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  other->setFocus();

  QVERIFY(!combo->hasFocus());
  QCOMPARE(combo->ItemIndex(), -1);
  QCOMPARE(combo->Text(), QStringLiteral("Alpha"));
  QCOMPARE(combo->count(), kItems.size());  // nothing inserted
  // Two keys for "Al" and three for "pha"; Return and the focus change add none.
  QCOMPARE(changes.count(), 5);             // one per key typed
}

void TestWidgets::comboPick_data() {
  QTest::addColumn<bool>("editable");
  QTest::addColumn<bool>("byKey");

  QTest::newRow("editable, from the list") << true << false;
  QTest::newRow("editable, arrow key") << true << true;
  QTest::newRow("drop-down, from the list") << false << false;
  QTest::newRow("drop-down, arrow key") << false << true;
}

void TestWidgets::comboPick() {
  QFETCH(bool, editable);
  QFETCH(bool, byKey);

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* combo = new TComboBox(editable);
  layout->addWidget(combo);
  combo->addItems(kItems);
  combo->SetItemIndex(1);
  // Text set directly in the edit field has to leave the index at 1, or the Down key would not
  // arrive at item 2.
  if (editable) combo->lineEdit()->setText(QStringLiteral("typed"));
  QVERIFY(showActive(window));
  combo->setFocus();
  QSignalSpy changes(combo, &TComboBox::Change);

  if (byKey) {
    // The cast is needed because a line edit pointer and a combo box pointer have no common type
    // for the conditional.
    QTest::keyClick(editable ? static_cast<QWidget*>(combo->lineEdit()) : combo, Qt::Key_Down);
  } else {
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    // The click position is only good once the popup is on screen and laid out. visualRect() is in
    // viewport coordinates, so the click goes to the viewport and not to the view.
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    const QRect item = view->visualRect(view->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  }

  QCOMPARE(combo->ItemIndex(), 2);
  QCOMPARE(combo->Text(), QStringLiteral("Gamma"));
  QCOMPARE(changes.count(), 1);
}

void TestWidgets::comboFromCodeIsSilent_data() {
  QTest::addColumn<bool>("editable");
  QTest::addColumn<bool>("setText");  // else SetItemIndex
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("index");
  QTest::addColumn<int>("expectedIndex");
  QTest::addColumn<QString>("expectedText");

  // Every row starts with placeholder "Choose" and item 1 selected.
  QTest::newRow("editable SetText") << true << true << "free" << 0 << -1 << "free";
  // The text equals item 2, but SetText does not look it up, so the index is -1.
  QTest::newRow("editable SetText of an item's text") << true << true << "Gamma" << 0 << -1 << "Gamma";
  QTest::newRow("editable select") << true << false << "" << 2 << 2 << "Gamma";
  // Clearing the index keeps "Beta" in an editable box; the drop-down row below it falls back to
  // the placeholder.
  QTest::newRow("editable clear keeps text") << true << false << "" << -1 << -1 << "Beta";
  QTest::newRow("drop-down SetText") << false << true << "Pick one" << 0 << -1 << "Pick one";
  QTest::newRow("drop-down select") << false << false << "" << 2 << 2 << "Gamma";
  QTest::newRow("drop-down clear shows placeholder") << false << false << "" << -1 << -1 << "Choose";
}

void TestWidgets::comboFromCodeIsSilent() {
  QFETCH(bool, editable);
  QFETCH(bool, setText);
  QFETCH(QString, text);
  QFETCH(int, index);
  QFETCH(int, expectedIndex);
  QFETCH(QString, expectedText);

  TComboBox combo(editable);
  combo.addItems(kItems);
  combo.setPlaceholderText(QStringLiteral("Choose"));
  combo.SetItemIndex(1);
  QSignalSpy changes(&combo, &TComboBox::Change);

  if (setText)
    combo.SetText(text);
  else
    combo.SetItemIndex(index);

  QCOMPARE(combo.ItemIndex(), expectedIndex);
  QCOMPARE(combo.Text(), expectedText);
  if (editable) QCOMPARE(combo.lineEdit()->text(), expectedText);
  QCOMPARE(changes.count(), 0);

  // An index one past the end must throw and leave the selection as it was.
  QVERIFY_THROWS_EXCEPTION(TrimdeckError, combo.SetItemIndex(kItems.size()));
  QCOMPARE(combo.ItemIndex(), expectedIndex);
}

// An editable box builds its drop-down when it first opens; opened, the
// drop-down is the one QComboBox::setEditable(true) builds at once.
void TestWidgets::comboEditableDropDownAsQtBuildsIt() {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* ours = new TComboBox(true);
  auto* theirs = new QComboBox;
  theirs->setEditable(true);
  // Twenty items with five visible force the list to scroll, so the scroll bar and the popup
  // height have something to differ in.
  QStringList items;
  for (int i = 0; i < 20; ++i) items << QStringLiteral("Item %1").arg(i);
  for (QComboBox* c : {static_cast<QComboBox*>(ours), theirs}) {
    layout->addWidget(c);
    c->addItems(items);
    c->setMaxVisibleItems(5);
  }
  QVERIFY(showActive(window));
  // One list of properties per box, ours first. As strings, a mismatch names the entry that
  // differs.
  QStringList looks[2];
  int k = 0;
  for (QComboBox* c : {static_cast<QComboBox*>(ours), theirs}) {
    c->showPopup();
    QAbstractItemView* view = c->view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    looks[k++] << QString::number(int(view->verticalScrollBarPolicy()))
               << QString::number(view->verticalScrollBar()->isVisible())
               << QLatin1String(view->itemDelegate()->metaObject()->className())
               << QString::number(view->window()->height()) << QString::number(c->lineEdit()->hasFrame())
               << QString::number(c->lineEdit()->focusProxy() == c);
    // Closed before the next box opens, so that only one popup is up at a time.
    c->hidePopup();
  }
  QCOMPARE(looks[0], looks[1]);
}
