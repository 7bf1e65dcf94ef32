#include "platform/widgets/MaskEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include "platform/Application.h"
#include "platform/ErrorBox.h"

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The point of the mask is the decimal separator the page writes and parses;
// a typed or received '.' is taken for it as well.
QChar maskPoint() {
  const QString point = QLocale().decimalPoint();
  return point.size() == 1 ? point.at(0) : QLatin1Char('.');
}
bool isPoint(QChar c) { return c == QLatin1Char('.') || c == maskPoint(); }

int placeCount(TMaskEdit::Mask m) {
  switch (m) {
    case TMaskEdit::Mask::ThreeDigits: return 3;
    case TMaskEdit::Mask::Voltage: return 4;
    case TMaskEdit::Mask::None: break;
  }
  return 0;
}

// Where the literal point sits; -1 for a mask without one.
int pointPlace(TMaskEdit::Mask m) { return m == TMaskEdit::Mask::Voltage ? 2 : -1; }

bool digitsOrBlanks(QStringView s) {
  for (QChar c : s)
    if (!isAsciiDigit(c) && c != QLatin1Char(' ')) return false;
  return true;
}

// A field that refused to be left while the focus went elsewhere by a path
// that could not be stopped; it takes the focus back on the next turn, and
// until it is left for good no other field runs its exit.
QPointer<TMaskEdit> refusedField;

const QString kRefusal = QStringLiteral("Invalid input value.  Use escape key to abandon changes");

}  // namespace

// The digit places as a text fills them (a null character for an unfilled
// place; the point's place holds the point), with the cursor and selection.
struct TMaskEdit::Edit {
  QString places;
  int cursor = 0;
  int selStart = 0;
  int selLength = 0;
  std::array<bool, 4> typed{};   // the places the user typed since entering the field
};

TMaskEdit::TMaskEdit(Mask m, QWidget* parent) : QLineEdit(parent), m_mask(m) {
  if (m_mask == Mask::None) return;
  // A drop would bypass the mask.
  setAcceptDrops(false);
  TrimdeckApplication::SetPressGuard(&TMaskEdit::refusePress);
  // QLineEdit announces a user change (textEdited) before the text change
  // itself, so m_lastText still holds the text from before it.
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (!m_applying) undoStrayEdit();
  });
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (m_applying) return;
    m_lastText = text();
    m_lastModified = isModified();
  });
}

int TMaskEdit::MaskLength() const { return placeCount(m_mask); }

// ---- the places ----------------------------------------------------------------

void TMaskEdit::beginUserEdit() {
  // Writing the text from the program clears the modified flag, also when
  // it writes the text that is there already. The field's own writing of an
  // edit clears it on the way, and is no program text.
  if (!m_applying && !isModified()) {
    m_base = text();
    m_typed.fill(false);
  }
}

TMaskEdit::Edit TMaskEdit::current() const {
  const int n = placeCount(m_mask);
  const int p = pointPlace(m_mask);
  const QString t = text();
  Edit e;
  e.places = QString(n, QChar());
  if (p >= 0) e.places[p] = maskPoint();

  if (isModified() && t.size() == n) {
    // The field's own text: the places it fills are remembered.
    for (int i = 0; i < n; ++i)
      if (i != p && m_filled[std::size_t(i)]) e.places[i] = t.at(i);
    e.typed = m_typed;
    e.cursor = cursorPosition();
    e.selStart = hasSelectedText() ? selectionStart() : e.cursor;
    e.selLength = hasSelectedText() ? selectionLength() : 0;
    return e;
  }

  // The program's text. A number is laid on by its value: the digits before
  // its point end at the mask's point (and a whole number of the scale field
  // gets its leading zeros), so the field goes on showing the same value.
  // Anything else is taken place by place.
  int shift = 0;
  bool laid = false;
  if (m_mask == Mask::Voltage) {
    qsizetype at = -1;
    for (qsizetype i = 0; i < t.size() && at < 0; ++i)
      if (isPoint(t.at(i))) at = i;
    const QStringView whole = at < 0 ? QStringView(t) : QStringView(t).left(at);
    const QStringView fraction = at < 0 ? QStringView() : QStringView(t).mid(at + 1);
    if (whole.size() <= p && fraction.size() <= n - p - 1 && digitsOrBlanks(whole) && digitsOrBlanks(fraction)) {
      shift = p - int(whole.size());
      for (int i = 0; i < whole.size(); ++i)
        if (whole.at(i) != QLatin1Char(' ')) e.places[shift + i] = whole.at(i);
      for (int i = 0; i < fraction.size(); ++i)
        if (fraction.at(i) != QLatin1Char(' ')) e.places[p + 1 + i] = fraction.at(i);
      laid = true;
    }
  } else if (!t.isEmpty() && t.size() <= n && digitsOrBlanks(t) && !t.contains(QLatin1Char(' '))) {
    shift = n - int(t.size());
    for (int i = 0; i < n; ++i) e.places[i] = i < shift ? QLatin1Char('0') : t.at(i - shift);
    laid = true;
  }
  if (!laid) {
    int place = 0;
    for (QChar c : t) {
      if (place == p) {
        ++place;
        if (isPoint(c)) continue;
      }
      if (place >= n) break;
      if (isAsciiDigit(c)) e.places[place++] = c;
      else if (c == QLatin1Char(' ')) ++place;  // a blank leaves its place unfilled
    }
  }

  const int length = int(t.size());
  const auto map = [&](int pos) { return qBound(0, pos + shift, n); };
  if (hasSelectedText()) {
    const int start = selectionStart(), end = start + selectionLength();
    e.selStart = start == 0 ? 0 : map(start);
    e.selLength = (end >= length ? n : map(end)) - e.selStart;
    e.cursor = e.selStart;
  } else {
    e.cursor = e.selStart = map(cursorPosition());
  }
  bool anyFilled = false;
  for (int i = 0; i < n; ++i) anyFilled = anyFilled || (i != p && !e.places.at(i).isNull());
  // Nothing filled yet: typing starts at the first place.
  if (!anyFilled) e.cursor = e.selStart = e.selLength = 0;
  return e;
}

void TMaskEdit::apply(const Edit& e) {
  const int n = int(e.places.size());
  const int p = pointPlace(m_mask);
  beginUserEdit();
  QString shown(n, QLatin1Char('0'));
  for (int i = 0; i < n; ++i) {
    m_filled[std::size_t(i)] = i != p && !e.places.at(i).isNull();
    m_typed[std::size_t(i)] = m_filled[std::size_t(i)] && e.typed[std::size_t(i)];
    if (i == p || m_filled[std::size_t(i)]) shown[i] = e.places.at(i);
  }
  m_applying = true;
  setText(shown);
  setModified(true);
  setCursorPosition(e.cursor);
  m_lastText = shown;
  m_lastModified = true;
  emit textEdited(shown);
  m_applying = false;
}

namespace {

// Clears the digit places of the selection; the cursor goes to its start.
void clearSelected(TMaskEdit::Edit& e, int point) {
  for (int i = e.selStart; i < e.selStart + e.selLength && i < e.places.size(); ++i)
    if (i != point) e.places[i] = QChar();
  e.cursor = e.selStart;
}

// One character typed at the cursor. A digit takes the next digit place and
// the cursor steps over the point behind it; the point moves the cursor
// behind the mask's point; anything else is dropped.
void typeChar(TMaskEdit::Edit& e, QChar c, int point) {
  const int n = int(e.places.size());
  if (isAsciiDigit(c)) {
    int at = e.cursor == point ? e.cursor + 1 : e.cursor;
    if (at >= n) return;
    e.places[at] = c;
    e.typed[std::size_t(at)] = true;
    e.cursor = at + 1;
    if (e.cursor == point) ++e.cursor;
    return;
  }
  if (point < 0 || !isPoint(c) || e.cursor > point) return;
  // The digits typed before the point end at the point, whatever the
  // program wrote in the places between (9, point, 5 over 10.5 reads 09.5,
  // as it was meant); so do digits before an unfilled gap. A place typed in
  // the gap keeps everything where it is.
  const int gap = point - e.cursor;
  bool gapTyped = false, gapUnfilled = true;
  for (int i = e.cursor; i < point; ++i) {
    gapTyped = gapTyped || e.typed[std::size_t(i)];
    gapUnfilled = gapUnfilled && e.places.at(i).isNull();
  }
  const bool typedBefore = e.cursor > 0 && e.typed[std::size_t(e.cursor - 1)];
  if (gap > 0 && !gapTyped && (typedBefore || gapUnfilled)) {
    for (int i = point - 1; i >= 0; --i) {
      e.places[i] = i >= gap ? e.places.at(i - gap) : QChar();
      e.typed[std::size_t(i)] = i >= gap && e.typed[std::size_t(i - gap)];
    }
  }
  e.cursor = point + 1;
}

}  // namespace

void TMaskEdit::typeText(const QString& s) {
  beginUserEdit();
  const Edit before = current();
  Edit e = before;
  const int p = pointPlace(m_mask);
  if (e.selLength > 0) clearSelected(e, p);
  for (QChar c : s) typeChar(e, c, p);
  e.selLength = 0;
  // A digit typed over the same digit changes no place, but it is typed.
  if (e.places != before.places || e.typed != before.typed) {
    apply(e);
  } else if (e.cursor != before.cursor && text().size() == e.places.size()) {
    deselect();
    setCursorPosition(e.cursor);   // only the cursor moved
  }
}

void TMaskEdit::clearPlace(bool backward) {
  beginUserEdit();
  const Edit before = current();
  Edit e = before;
  const int p = pointPlace(m_mask);
  const int n = int(e.places.size());
  if (e.selLength > 0) {
    clearSelected(e, p);
  } else if (backward) {
    int at = e.cursor - 1;
    if (at == p) --at;
    if (at < 0) return;
    e.places[at] = QChar();
    e.cursor = at;
  } else {
    int at = e.cursor == p ? e.cursor + 1 : e.cursor;
    if (at >= n) return;
    e.places[at] = QChar();
    e.cursor = at + 1;
    if (e.cursor == p) ++e.cursor;
  }
  e.selLength = 0;
  if (e.places != before.places || e.cursor != before.cursor) apply(e);
}

void TMaskEdit::cutSelection() {
  if (!hasSelectedText()) return;
  QGuiApplication::clipboard()->setText(selectedText());
  clearPlace(false);
}

void TMaskEdit::stepCursor(bool right) {
  // The cursor never rests just before the point: typing there would go
  // behind it anyway.
  const QString t = text();
  int c = cursorPosition() + (right ? 1 : -1);
  while (c > 0 && c < t.size() && isPoint(t.at(c))) c += right ? 1 : -1;
  setCursorPosition(qBound(0, c, int(t.size())));
}

void TMaskEdit::undoStrayEdit() {
  const int cursor = cursorPosition();
  m_applying = true;
  setText(m_lastText);
  setModified(m_lastModified);
  setCursorPosition(qMin(cursor, int(m_lastText.size())));
  m_applying = false;
}

// ---- leaving the field -----------------------------------------------------------

bool TMaskEdit::WouldRefuseExit() const {
  // Only the user's own changes can leave a required place unfilled: text
  // written by the program (a spin stepping the field, a reply) is taken as
  // it is, and writing it clears the modified flag.
  if (m_mask != Mask::ThreeDigits || !isModified()) return false;
  for (int i = 0; i < placeCount(m_mask); ++i)
    if (!m_filled[std::size_t(i)]) return true;
  return false;
}

void TMaskEdit::refuse() {
  QApplication::beep();
  for (int i = 0; i < placeCount(m_mask); ++i)
    if (!m_filled[std::size_t(i)]) {
      setCursorPosition(i);   // the place to fill
      break;
    }
  ErrorBox::Show(kRefusal);
  // The box took the window's activation; the field goes on holding the
  // window's focus, so the window taking it back brings the focus here.
  if (!window()->isActiveWindow()) window()->activateWindow();
}

void TMaskEdit::abandon() {
  if (isModified()) setText(m_base);
}

void TMaskEdit::alignWhole() {
  // The digits before the point are the whole number: an unfilled place
  // (a selection typed over, a cleared digit) goes to the front, so 7 typed
  // over 10.5 is 07.0, not 70.0 (an unfilled place shows as 0).
  const int p = pointPlace(m_mask);
  if (p < 0 || !isModified()) return;
  Edit e = current();
  Edit aligned = e;
  int to = p;
  for (int i = p - 1; i >= 0; --i) aligned.places[i] = QChar(), aligned.typed[std::size_t(i)] = false;
  for (int i = p - 1; i >= 0; --i)
    if (!e.places.at(i).isNull()) {
      --to;
      aligned.places[to] = e.places.at(i);
      aligned.typed[std::size_t(to)] = e.typed[std::size_t(i)];
    }
  if (aligned.places != e.places) apply(aligned);
}

void TMaskEdit::leave() {
  if (refusedField == this) refusedField = nullptr;
  alignWhole();
  // What the user typed is now the field's text, and the next change starts
  // from it.
  setModified(false);
  emit Exit();
}

void TMaskEdit::SimulateExit() {
  if (WouldRefuseExit()) {
    refuse();
    return;
  }
  leave();
}

bool TMaskEdit::focusNextPrevChild(bool next) {
  // Tab and Shift+Tab: refused before the focus moves.
  if (canTakeFocusBack() && WouldRefuseExit()) {
    refuse();
    return true;
  }
  return QLineEdit::focusNextPrevChild(next);
}

bool TMaskEdit::refusePress(QWidget* receiver) {
  // The window's focus, also while another window (the error box) is active.
  auto* field = qobject_cast<TMaskEdit*>(receiver->window()->focusWidget());
  return field && field->refusesPressOn(receiver);
}

bool TMaskEdit::refusesPressOn(QWidget* receiver) {
  if (!canTakeFocusBack() || !WouldRefuseExit()) return false;
  // The control the press would give the focus to, found as the application
  // finds it: the first enabled one up from the receiver that takes the
  // focus by click, unless the walk meets the field first.
  for (QWidget* w = receiver; w; w = w->parentWidget()) {
    QWidget* proxy = w;
    while (proxy->focusProxy()) proxy = proxy->focusProxy();
    if (proxy == this) return false;
    if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) && (proxy->focusPolicy() & Qt::ClickFocus)) {
      refuse();
      return true;
    }
    if (proxy->hasFocus() || w->isWindow()) break;
  }
  return false;
}

void TMaskEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  const Qt::FocusReason reason = event->reason();
  // A popup (the context menu) or another window: the field is not left.
  if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
  // Entered only while a refused field takes the focus back.
  if (refusedField && refusedField != this) return;
  if (!WouldRefuseExit()) {
    leave();
    return;
  }
  if (!canTakeFocusBack()) {
    // Hidden or disabled with its page: there is nothing to go back to, so
    // the unfinished typing is abandoned.
    abandon();
    return;
  }
  // The focus was moved by a path that cannot be stopped beforehand (the
  // program, a shortcut): refused, and the focus taken back. Deferred: inside
  // a focus change the focus cannot be taken back yet.
  refusedField = this;
  refuse();
  QTimer::singleShot(0, this, [this] {
    if (canTakeFocusBack()) {
      setFocus(Qt::OtherFocusReason);
      return;
    }
    abandon();   // hidden meanwhile
    refusedField = nullptr;
  });
}

// ---- keys, mouse and menu ----------------------------------------------------------

bool TMaskEdit::event(QEvent* event) {
  beginUserEdit();
  // Here rather than in keyPressEvent so that Tab, which the widget's focus
  // chain takes before keyPressEvent, is reported too.
  if (event->type() == QEvent::KeyPress) emit KeyDown(KeyCode(static_cast<QKeyEvent*>(event)->key()));
  return QLineEdit::event(event);
}

void TMaskEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    abandon();
    event->accept();
    return;
  }
  if (!masked()) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  event->accept();
  // Return ends the typing as leaving the field does, and the field keeps
  // the focus.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    SimulateExit();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    typeText(QGuiApplication::clipboard()->text());
    return;
  }
  if (event->matches(QKeySequence::Cut)) {
    cutSelection();
    return;
  }
  if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) return;
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier || mods == Qt::ShiftModifier) {
    switch (event->key()) {
      case Qt::Key_Backspace: clearPlace(true); return;
      case Qt::Key_Delete: clearPlace(false); return;
      case Qt::Key_Left:
      case Qt::Key_Right:
        if (mods == Qt::NoModifier && !hasSelectedText()) {
          stepCursor(event->key() == Qt::Key_Right);
          return;
        }
        break;
      default: break;
    }
  }
  const QString typed = event->text();
  if (!typed.isEmpty() && typed.at(0).isPrint() && !(mods & (Qt::ControlModifier | Qt::MetaModifier))) {
    typeText(typed);
    return;
  }
  // Moving, selecting and copying; any change that gets through is taken back.
  QLineEdit::keyPressEvent(event);
}

void TMaskEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (!masked()) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  // Composed text counts once committed, as typed characters.
  if (!event->commitString().isEmpty()) typeText(event->commitString());
  event->accept();
}

void TMaskEdit::mouseReleaseEvent(QMouseEvent* event) {
  // Middle-click pastes the selection where the platform has one.
  if (masked() && event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    deselect();
    typeText(QGuiApplication::clipboard()->text(QClipboard::Selection));
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void TMaskEdit::contextMenuEvent(QContextMenuEvent* event) {
  if (!masked()) {
    QLineEdit::contextMenuEvent(event);
    return;
  }
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The menu's editing entries go through the mask; it keeps no undo steps.
  const auto reroute = [this](QAction* action, auto what) {
    disconnect(action, &QAction::triggered, nullptr, nullptr);
    connect(action, &QAction::triggered, this, what);
  };
  for (QAction* action : menu->actions()) {
    const QString entry = action->text().section(QLatin1Char('\t'), 0, 0);
    if (entry == QLineEdit::tr("&Undo") || entry == QLineEdit::tr("&Redo"))
      action->setEnabled(false);
    else if (entry == QLineEdit::tr("Cu&t"))
      reroute(action, [this] { cutSelection(); });
    else if (entry == QLineEdit::tr("&Paste"))
      reroute(action, [this] { typeText(QGuiApplication::clipboard()->text()); });
    else if (entry == QLineEdit::tr("Delete"))
      reroute(action, [this] { clearPlace(false); });
  }
  menu->popup(event->globalPos());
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
