#include "platform/widgets/ProgressBar.h"

#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

#include "platform/Error.h"

namespace {

// The bar as a screen reader sees it: its own position and range. (The
// progress bar's value and range, which Qt's accessible bar reports, are
// never set: see the header.)
class BarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit BarAccessible(TProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::number(bar()->Position());
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return bar()->Position(); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return bar()->Max(); }
  QVariant minimumValue() const override { return bar()->Min(); }
  QVariant minimumStepSize() const override { return 1; }

 private:
  TProgressBar* bar() const { return static_cast<TProgressBar*>(widget()); }
};

QAccessibleInterface* barAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String("TProgressBar")) return new BarAccessible(static_cast<TProgressBar*>(object));
  return nullptr;
}

}  // namespace

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
  [[maybe_unused]] static const bool installed = (QAccessible::installFactory(barAccessible), true);
  setTextVisible(false);
  push();
}

void TProgressBar::SetMin(int v) {
  if (v > m_max)
    throw TrimdeckError(
        QStringLiteral("Progress bar range refused: minimum %1 above maximum %2").arg(v).arg(m_max));
  m_min = v;
  m_position = qBound(m_min, m_position, m_max);
  push();
}

void TProgressBar::SetMax(int v) {
  if (v < m_min)
    throw TrimdeckError(
        QStringLiteral("Progress bar range refused: maximum %1 below minimum %2").arg(v).arg(m_min));
  m_max = v;
  m_position = qBound(m_min, m_position, m_max);
  push();
}

void TProgressBar::SetPosition(int v) {
  m_position = qBound(m_min, v, m_max);
  push();
}

void TProgressBar::push() {
  // QProgressBar repaints at once on every visible change; a page of thirty
  // live bars wants one paint per event loop turn instead, and only when the
  // filled length has moved by a pixel.
  const int filled = FilledPixels();
  if (filled != m_painted) update();
}

void TProgressBar::SetLive(bool live) {
  if (live == m_live) return;
  m_live = live;
  update();
}

int TProgressBar::FilledPixels() const {
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  const qint64 length = orientation() == Qt::Horizontal ? inner.width() : inner.height();
  const qint64 span = qint64(m_max) - qint64(m_min);
  if (span <= 0 || length <= 0) return 0;
  return int(length * (qint64(m_position) - qint64(m_min)) / span);
}

void TProgressBar::paintEvent(QPaintEvent*) {
  // A one-pixel frame, the filled part and the empty rest, as filled
  // rectangles (no pen to stroke).
  QPainter p(this);
  const QPalette& colours = palette();
  const QRect outer = rect();
  p.fillRect(outer, colours.mid());
  const QRect inner = outer.adjusted(1, 1, -1, -1);
  m_painted = FilledPixels();
  QRect filled, empty;
  if (orientation() == Qt::Horizontal) {
    filled = QRect(inner.left(), inner.top(), m_painted, inner.height());
    empty = inner.adjusted(m_painted, 0, 0, 0);
  } else {
    filled = QRect(inner.left(), inner.bottom() + 1 - m_painted, inner.width(), m_painted);
    empty = inner.adjusted(0, 0, 0, -m_painted);
  }
  p.fillRect(empty, colours.base());
  p.fillRect(filled, isEnabled() && m_live ? colours.highlight() : colours.mid());
}

bool TProgressBar::event(QEvent* event) {
  const bool done = QProgressBar::event(event);
  // The paint covers every pixel, so nothing behind the bar is painted with
  // it. Set after the style's polish, which clears it for progress bars.
  if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
    setAttribute(Qt::WA_OpaquePaintEvent);
  return done;
}

void TProgressBar::mousePressEvent(QMouseEvent* event) {
  emit MouseDown(event->button());
  QProgressBar::mousePressEvent(event);
}
