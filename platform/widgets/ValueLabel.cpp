#include "platform/widgets/ValueLabel.h"

#include <QEvent>
#include <QGlyphRun>
#include <QPainter>
#include <QStyle>

TValueLabel::TValueLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
}

void TValueLabel::SetOwnBackdrop(bool on) {
  m_ownBackdrop = on;
  setAttribute(Qt::WA_OpaquePaintEvent, on);
  m_backdrop = QPixmap();
  update();
}

void TValueLabel::moveEvent(QMoveEvent* event) {
  QLabel::moveEvent(event);
  m_backdrop = QPixmap();
}

void TValueLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  m_backdrop = QPixmap();
  // A label whose size cannot change needs no layout when its text does.
  if (minimumSize() != size() || maximumSize() != size()) setFixedSize(size());
}

void TValueLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  switch (event->type()) {
    case QEvent::FontChange:
      m_font = QRawFont();
      m_backdrop = QPixmap();
      break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ActivationChange:
    case QEvent::ParentChange:
      m_backdrop = QPixmap();
      break;
    case QEvent::EnabledChange:
      // The label greyed alone (a row that is not live) leaves what lies
      // behind it as it was; a parent greyed with it may not.
      if (!parentWidget() || parentWidget()->isEnabled() != m_backdropParentEnabled) m_backdrop = QPixmap();
      break;
    default:
      break;
  }
}

void TValueLabel::paintEvent(QPaintEvent*) {
  // As QLabel and the style draw one line of plain text: in the contents
  // rectangle, in the label's text colour for its state, placed by its
  // alignment to the same fraction of a pixel. The glyphs come straight
  // from the font, without shaping: a number has no ligatures.
  if (m_ownBackdrop && m_backdrop.isNull() && parentWidget()) {
    // The parent alone (its background and its own paint, none of its
    // children) over the label's rectangle.
    const qreal ratio = devicePixelRatioF();
    QPixmap backdrop(size() * ratio);
    backdrop.setDevicePixelRatio(ratio);
    parentWidget()->render(&backdrop, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    m_backdrop = backdrop;
    m_backdropParentEnabled = parentWidget()->isEnabled();
  }
  QPainter painter(this);
  if (m_ownBackdrop) painter.drawPixmap(0, 0, m_backdrop);
  // The palette's colour group follows the label's state, as the style's.
  painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
  if (!m_font.isValid()) {
    m_font = QRawFont::fromFont(font());
    const QFontMetricsF fm(font());
    m_ascent = fm.ascent();
    m_lineHeight = fm.ascent() + fm.descent();
  }
  const QString& t = text();
  const QList<quint32> glyphs = m_font.glyphIndexesForString(t);
  const QList<QPointF> advances = m_font.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
  QList<QPointF> positions;
  positions.reserve(glyphs.size());
  qreal width = 0;
  for (const QPointF& a : advances) {
    positions.append(QPointF(width, 0));
    width += a.x();
  }
  const QRectF r = contentsRect();
  const Qt::Alignment a = QStyle::visualAlignment(layoutDirection(), alignment());
  qreal x = r.left();
  if (a & Qt::AlignRight)
    x = r.left() + r.width() - width;
  else if (a & Qt::AlignHCenter)
    x = r.left() + (r.width() - width) / 2;
  qreal top = r.top();
  if (a & Qt::AlignBottom)
    top = r.top() + r.height() - m_lineHeight;
  else if (a & Qt::AlignVCenter)
    top = r.top() + (r.height() - m_lineHeight) / 2;
  QGlyphRun run;
  run.setRawFont(m_font);
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  painter.drawGlyphRun(QPointF(x, top + m_ascent), run);
}
