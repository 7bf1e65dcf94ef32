#include "platform/widgets/ProgressBar.h"

#include <QMouseEvent>

#include "platform/Error.h"

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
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
  if (m_min == m_max) {
    // An empty range would make QProgressBar show its busy animation (for
    // 0..0); show an empty bar instead.
    setRange(0, 1);
    setValue(0);
    return;
  }
  setRange(m_min, m_max);
  setValue(m_position);
}

void TProgressBar::mousePressEvent(QMouseEvent* event) {
  emit MouseDown(event->button());
  QProgressBar::mousePressEvent(event);
}
