/*
 * Keeps an integer position in step with an optional text buddy and lets the user move it by mouse
 * or by the Up and Down keys. Both inputs pass through arrow() and step(), which take in the
 * buddy's text, clamp the sum, store it through SetPosition() and then raise Click().
 * SetPosition() called directly also writes the buddy but raises no Click(). The timer and
 * m_pressed together describe a held arrow, and stopRepeat() resets both.
 */
#include "platform/widgets/SpinButton.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "platform/Error.h"
#include "platform/widgets/ComboBox.h"
#include "platform/Guarded.h"

namespace {

// Delay before a held arrow starts repeating, and the repeat period.
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatPeriodMs = 60;

// Optional '-', then ASCII digits only: no blanks, signs or separators, and
// nothing that QString::toInt would also accept (e.g. '+' or other scripts'
// digits).
bool parseWholeNumber(const QString& text, int* out) {
  const int start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
  // An empty text and a lone '-' both end here, having no digits.
  if (text.size() == start) return false;
  for (int i = start; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  bool ok = false;
  // With the characters already checked, this fails only on overflow: 2147483648 is refused and
  // *out stays untouched.
  const int v = text.toInt(&ok, 10);
  if (ok) *out = v;
  return ok;
}

}  // namespace

SpinButton::SpinButton(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  m_repeat.setSingleShot(false);
  connect(&m_repeat, &QTimer::timeout, this, [this] {
    // Shortens the first long wait to the repeat period; the next press starts with the long delay
    // again.
    m_repeat.setInterval(kRepeatPeriodMs);
    if (m_pressed != Half::None) arrow(m_pressed == Half::Up);
  });
}

void SpinButton::SetRange(int min, int max) {
  if (min > max)
    throw TrimdeckError(QStringLiteral("Spin range refused: minimum %1 above maximum %2").arg(min).arg(max));
  m_min = min;
  m_max = max;
  // Re-clamps the held position: with 80 held, a new range 0..50 gives 50 and rewrites the buddy,
  // while 30 would stay and write nothing.
  SetPosition(m_position);
}

void SpinButton::unbind() {
  if (m_edit) m_edit->removeEventFilter(this);
  m_edit = nullptr;
  m_combo = nullptr;
}

void SpinButton::SetBuddy(QLineEdit* edit) {
  unbind();
  m_edit = edit;
  if (edit) edit->installEventFilter(this);
}

// A combo box gets no event filter, so its Up and Down keys do not step the position.
void SpinButton::SetBuddy(TComboBox* combo) {
  unbind();
  m_combo = combo;
}

int SpinButton::Position() {
  QString text;
  if (m_edit)
    text = m_edit->text();
  else if (m_combo)
    text = m_combo->Text();
  else
    return m_position;
  // Text that does not qualify leaves the held position: in 0..100 with 40 held, a typed 250 still
  // reads as 40.
  if (TakesText(text)) m_position = text.toInt();
  return m_position;
}

bool SpinButton::TakesText(const QString& text) const {
  int v = 0;
  return parseWholeNumber(text, &v) && v >= m_min && v <= m_max;
}

int SpinButton::clamp(qint64 v) const { return int(qBound(qint64(m_min), v, qint64(m_max))); }

void SpinButton::SetPosition(int v) {
  const int held = clamp(v);
  if (held == m_position) return;
  // Stored before the buddy is written, because setText() can run handlers that read the position
  // back.
  m_position = held;
  writeBuddy();
  guard::RaisePending();
}

void SpinButton::ShowPosition() {
  const QString text = QString::number(m_position);
  const QString shown = m_edit ? m_edit->text() : m_combo ? m_combo->Text() : text;
  if (shown != text) writeBuddy();
}

void SpinButton::writeBuddy() {
  const QString text = QString::number(m_position);
  if (m_edit)
    m_edit->setText(text);
  else if (m_combo)
    m_combo->SetText(text);
}

void SpinButton::StepBy(int delta) { step(delta, delta > 0); }

void SpinButton::arrow(bool up) { step(up ? qint64(m_increment) : -qint64(m_increment), up); }

void SpinButton::step(qint64 delta, bool up) {
  // Position() may first move m_position to the typed text, and the test below compares with that.
  // In 0..100, typed 99 plus 5 gives 100 and a Click(); typed 100 gives neither. The 64-bit sum
  // cannot overflow before it is clamped.
  const int target = clamp(Position() + delta);
  if (target == m_position) return;
  SetPosition(target);
  emit Click(up);
}

QSize SpinButton::sizeHint() const { return {15, 21}; }

void SpinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int h = height();
  const QRect halves[2] = {QRect(0, 0, width(), h / 2), QRect(0, h / 2, width(), h - h / 2)};
  for (int i = 0; i < 2; ++i) {
    const bool up = i == 0;
    QStyleOptionButton panel;
    panel.initFrom(this);
    panel.rect = halves[i];
    const bool sunken = m_pressed == (up ? Half::Up : Half::Down);
    panel.state |= sunken ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &panel, &p, this);
    QStyleOption arrowOpt = panel;
    arrowOpt.rect = halves[i].adjusted(2, 1, -2, -1);
    style()->drawPrimitive(up ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &arrowOpt, &p,
                           this);
  }
}

void SpinButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_pressed = event->position().y() < height() / 2.0 ? Half::Up : Half::Down;
  update();
  // Started before the first step, so that a Click() handler which hides or disables the widget
  // finds a running timer to stop.
  m_repeat.start(kRepeatDelayMs);
  arrow(m_pressed == Half::Up);
}

void SpinButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) stopRepeat();
  QWidget::mouseReleaseEvent(event);
}

void SpinButton::hideEvent(QHideEvent* event) {
  stopRepeat();
  QWidget::hideEvent(event);
}

void SpinButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) stopRepeat();
  QWidget::changeEvent(event);
}

void SpinButton::stopRepeat() {
  m_repeat.stop();
  if (m_pressed != Half::None) {
    m_pressed = Half::None;
    update();
  }
}

bool SpinButton::eventFilter(QObject* watched, QEvent* event) {
  // The type test comes first: a buddy being destroyed still sends events,
  // and it is no longer a QLineEdit to compare with by then.
  if (event->type() == QEvent::KeyPress && isEnabled() && watched == m_edit.data()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      arrow(key == Qt::Key_Up);
      // The key is consumed even when the position is at its limit, so the edit never handles it.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
