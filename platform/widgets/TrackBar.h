#pragma once
// Horizontal slider raising Change() for a position set from code that moves
// it, and for every user scroll action, including one that leaves the position
// where it was (an arrow key at the end of the range). A Change() handler may
// set the position again from inside Change().

#include <QSlider>

class TTrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit TTrackBar(QWidget* parent = nullptr);

  // Throws TrimdeckError when min > max. A position outside the new range is
  // moved inside it (raising Change()).
  void SetRange(int min, int max);
  int Min() const { return minimum(); }
  int Max() const { return maximum(); }
  int Position() const { return value(); }
  // Held within the range; Change() is raised before returning if it moved.
  void SetPosition(int v);

 signals:
  void Change();

 protected:
  // The wheel acts only on a focused control: scrolling over the window must
  // not change a setting or a motor's speed on its way past.
  void wheelEvent(QWheelEvent* event) override;
};
