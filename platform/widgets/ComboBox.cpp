#include "platform/widgets/ComboBox.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QWheelEvent>

#include "platform/Error.h"
#include "platform/Guarded.h"

TComboBox::TComboBox(bool editable, QWidget* parent) : QComboBox(parent) {
  if (editable) {
    // What setEditable(true) does, less building the drop-down (its list,
    // scrollers and scroll bars) at once: Qt builds it, for an editable box,
    // when it is first needed.
    auto* edit = new QLineEdit(this);
    edit->setPalette(palette());
    setLineEdit(edit);
  }
  setFocusPolicy(Qt::StrongFocus);   // the wheel alone does not take the focus
  if (editable) {
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    // On Return or focus-out QComboBox selects an item whose text matches the
    // field and reports it as activated. Here typed text stays typed text, so
    // that path is cut; picking from the list still works through the view.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TComboBox::userEdited);
    connect(lineEdit(), &QLineEdit::editingFinished, this, &TComboBox::editingEnded);
  }
  connect(this, &QComboBox::activated, this, [this] { emit Change(); });
}

int TComboBox::ItemIndex() const { return currentIndex(); }

void TComboBox::SetItemIndex(int i) {
  if (i < -1 || i >= count())
    throw TrimdeckError(QStringLiteral("Combo box item %1 refused: the list has %2 items").arg(i).arg(count()));
  if (i == -1 && isEditable())
    clearIndexKeepingText();
  else
    setCurrentIndex(i);
  guard::RaisePending();
}

QString TComboBox::Text() const {
  if (isEditable()) return lineEdit()->text();
  return currentIndex() >= 0 ? currentText() : placeholderText();
}

void TComboBox::SetText(const QString& t) {
  if (isEditable()) {
    m_noItemText = t;
    clearIndexKeepingText();
    lineEdit()->setText(t);
    // Show the start of a text longer than the field, as a fresh field does.
    if (!lineEdit()->hasFocus()) lineEdit()->setCursorPosition(0);
  } else {
    setCurrentIndex(-1);
    setPlaceholderText(t);
  }
  guard::RaisePending();
}

void TComboBox::userEdited() {
  if (m_itemTextsOnly) {
    const int match = findText(lineEdit()->text(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (match >= 0 && match != currentIndex()) selectKeepingCursor(match);
  } else if (currentIndex() != -1) {
    clearIndexKeepingText();
  }
  emit Change();
}

void TComboBox::editingEnded() {
  if (!m_itemTextsOnly) return;
  const QString chosen = currentIndex() >= 0 ? itemText(currentIndex()) : m_noItemText;
  if (lineEdit()->text() == chosen) return;
  const QSignalBlocker quiet(lineEdit());
  lineEdit()->setText(chosen);
  lineEdit()->setCursorPosition(0);
}

void TComboBox::selectKeepingCursor(int i) {
  QLineEdit* edit = lineEdit();
  const int cursor = edit->cursorPosition();
  const QSignalBlocker quiet(edit);
  setCurrentIndex(i);
  edit->setCursorPosition(cursor);
}

void TComboBox::clearIndexKeepingText() {
  QLineEdit* edit = lineEdit();
  const QString text = edit->text();
  const int cursor = edit->cursorPosition();
  const QSignalBlocker quiet(edit);
  setCurrentIndex(-1);  // empties the field
  edit->setText(text);
  edit->setCursorPosition(cursor);
}

void TComboBox::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QComboBox::wheelEvent(event);
}
