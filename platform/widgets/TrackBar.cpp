#include "platform/widgets/TrackBar.h"

#include <QWheelEvent>

#include "platform/Error.h"
#include "platform/Guarded.h"

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(0, 10);
  setFocusPolicy(Qt::StrongFocus);   // the wheel alone does not take the focus
  setTickPosition(QSlider::TicksBelow);
  setTickInterval(1);
  // actionTriggered comes before the new value is applied. When the action
  // moved the slider position off the value, valueChanged follows and raises
  // Change(); otherwise this is the only notice of the action.
  connect(this, &QAbstractSlider::actionTriggered, this, [this] {
    if (sliderPosition() == value()) emit Change();
  });
  connect(this, &QAbstractSlider::valueChanged, this, [this] { emit Change(); });
}

void TTrackBar::SetRange(int min, int max) {
  if (min > max)
    throw TrimdeckError(QStringLiteral("Track bar range refused: minimum %1 above maximum %2").arg(min).arg(max));
  setRange(min, max);
}

void TTrackBar::SetPosition(int v) {
  const int held = qBound(minimum(), v, maximum());
  if (held == value()) return;
  setValue(held);
  guard::RaisePending();
}

void TTrackBar::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QSlider::wheelEvent(event);
}
