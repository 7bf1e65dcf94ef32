#pragma once
// Progress bar over the full signed 32-bit range, with a smooth flat fill. It
// keeps its own bounds and position and paints itself: QProgressBar adjusts
// its maximum, resets its value on range changes, animates a 0..0 range and
// repaints synchronously, none of which the callers want.

#include <QProgressBar>

class TProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit TProgressBar(QWidget* parent = nullptr);

  int Min() const { return m_min; }
  int Max() const { return m_max; }
  int Position() const { return m_position; }

  // A bound that would cross the other throws TrimdeckError and changes
  // nothing. The position is kept inside the new range.
  void SetMin(int v);
  void SetMax(int v);
  // Held within the range.
  void SetPosition(int v);
  // The filled length painted for the position, in pixels inside the frame.
  int FilledPixels() const;
  // A bar whose value is not being kept up to date shows greyed, as a
  // disabled bar does, and still takes clicks. A change repaints it once.
  void SetLive(bool live);
  bool Live() const { return m_live; }

 signals:
  void MouseDown(Qt::MouseButton button);

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void push();

  int m_min = 0;
  int m_max = 100;
  int m_position = 0;
  int m_painted = -1;   // filled length of the last paint, in pixels
  bool m_live = true;
};
