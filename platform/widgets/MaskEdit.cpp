#include "platform/widgets/MaskEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>

#include "platform/ErrorBox.h"

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

TMaskEdit::TMaskEdit(Mask m, QWidget* parent) : QLineEdit(parent), m_mask(m) {
  // A drop would bypass the mask; typing and pasting are checked instead.
  if (m_mask != Mask::None) setAcceptDrops(false);
  // Outside an entry the program's text is what the user starts from. A user
  // edit is an entry of its own, even without the focus; QLineEdit announces
  // it (textEdited) before the text change itself.
  connect(this, &QLineEdit::textEdited, this, [this] { m_inside = true; });
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (!m_inside) m_entryText = text();
  });
}

int TMaskEdit::MaskLength() const {
  switch (m_mask) {
    case Mask::ThreeDigits: return 3;
    case Mask::Voltage: return 4;
    case Mask::None: break;
  }
  return 0;
}

bool TMaskEdit::isSeparator(QChar c) const {
  if (c == QLatin1Char('.')) return true;
  const QString point = QLocale().decimalPoint();
  return point.size() == 1 && point.at(0) == c;
}

bool TMaskEdit::allowedChar(QChar c) const {
  switch (m_mask) {
    case Mask::None: return true;
    case Mask::ThreeDigits: return isAsciiDigit(c);
    case Mask::Voltage: return isAsciiDigit(c) || c == QLatin1Char(' ') || isSeparator(c);
  }
  return false;
}

bool TMaskEdit::acceptsEdit(const QString& before, const QString& after) const {
  if (m_mask == Mask::None) return true;
  // Only what the edit brings in is checked: program text that does not fit
  // the mask may still be shortened or corrected by the user.
  int prefix = 0;
  const int shorter = int(qMin(before.size(), after.size()));
  while (prefix < shorter && before.at(prefix) == after.at(prefix)) ++prefix;
  int suffix = 0;
  while (suffix < shorter - prefix && before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
    ++suffix;
  for (int i = prefix; i < after.size() - suffix; ++i)
    if (!allowedChar(after.at(i))) return false;
  if (after.size() > MaskLength() && after.size() > before.size()) return false;
  if (m_mask == Mask::Voltage) {
    const auto separators = [this](const QString& s) {
      return std::count_if(s.begin(), s.end(), [this](QChar c) { return isSeparator(c); });
    };
    const auto count = separators(after);
    if (count > 1 && count > separators(before)) return false;
  }
  return true;
}

QString TMaskEdit::withInserted(const QString& s) const {
  QString t = text();
  if (hasSelectedText())
    return t.replace(selectionStart(), selectedText().size(), s);
  return t.insert(cursorPosition(), s);
}

void TMaskEdit::pasteFiltered(const QString& s) {
  if (isReadOnly() || s.isEmpty()) return;
  if (acceptsEdit(text(), withInserted(s))) insert(s);
}

bool TMaskEdit::WouldRefuseExit() const {
  // Only the user's own typing can leave a required position unfilled: text
  // written by the program (a spin stepping the field, a reply) is taken as is,
  // and writing it clears the modified flag.
  if (m_mask != Mask::ThreeDigits || !isModified() || text() == m_entryText) return false;
  const QString t = text();
  return t.size() < 3 || !isAsciiDigit(t.at(0)) || !isAsciiDigit(t.at(1)) || !isAsciiDigit(t.at(2));
}

void TMaskEdit::SimulateExit() {
  if (WouldRefuseExit()) {
    m_refused = true;
    QApplication::beep();
    ErrorBox::Show(QStringLiteral("Invalid input value.  Use escape key to abandon changes"));
    // Deferred: inside a focus change the focus cannot be taken back yet.
    QTimer::singleShot(0, this, [this] {
      setFocus(Qt::OtherFocusReason);
      m_refused = false;
    });
    return;
  }
  // Left while keeping the focus (called from code): what is there now is the
  // text to go back to.
  m_inside = hasFocus();
  if (m_inside) m_entryText = text();
  setModified(false);
  emit Exit();
}

bool TMaskEdit::event(QEvent* event) {
  // Here rather than in keyPressEvent so that Tab, which the widget's focus
  // chain takes before keyPressEvent, is reported too.
  if (event->type() == QEvent::KeyPress) emit KeyDown(KeyCode(static_cast<QKeyEvent*>(event)->key()));
  return QLineEdit::event(event);
}

void TMaskEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    setText(m_entryText);
    setModified(false);
    event->accept();
    return;
  }
  if (m_mask != Mask::None && !isReadOnly()) {
    if (event->matches(QKeySequence::Paste)) {
      pasteFiltered(QGuiApplication::clipboard()->text());
      event->accept();
      return;
    }
    const QString typed = event->text();
    const bool typing = !typed.isEmpty() && typed.at(0).isPrint() &&
                        !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (typing && !acceptsEdit(text(), withInserted(typed))) {
      event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void TMaskEdit::mouseReleaseEvent(QMouseEvent* event) {
  // Middle-click pastes the selection where the platform has one.
  if (m_mask != Mask::None && event->button() == Qt::MiddleButton && !isReadOnly() &&
      QGuiApplication::clipboard()->supportsSelection()) {
    deselect();
    pasteFiltered(QGuiApplication::clipboard()->text(QClipboard::Selection));
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void TMaskEdit::contextMenuEvent(QContextMenuEvent* event) {
  if (m_mask == Mask::None) {
    QLineEdit::contextMenuEvent(event);
    return;
  }
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Route the menu's Paste through the mask check.
  for (QAction* action : menu->actions()) {
    if (action->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr("&Paste")) {
      disconnect(action, &QAction::triggered, nullptr, nullptr);
      connect(action, &QAction::triggered, this, [this] { pasteFiltered(QGuiApplication::clipboard()->text()); });
    }
  }
  menu->popup(event->globalPos());
}

void TMaskEdit::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  const bool realMove = reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
  // Coming back after a refused exit, or after a popup or another window,
  // the text to go back to stays as it was.
  if (!m_refused && (realMove || !m_inside)) m_entryText = text();
  m_inside = true;
  QLineEdit::focusInEvent(event);
}

void TMaskEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
  SimulateExit();
}

int TMaskEdit::KeyCode(int qtKey) {
  if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)) return qtKey;
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 112 + (qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: return 0;
  }
}
