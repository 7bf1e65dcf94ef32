#pragma once
// Progress bar over the full signed 32-bit range. It keeps its own bounds and
// position: QProgressBar adjusts its maximum, resets its value on range
// changes and animates a 0..0 range, none of which the callers expect.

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

 signals:
  void MouseDown(Qt::MouseButton button);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void push();

  int m_min = 0;
  int m_max = 100;
  int m_position = 0;
};
