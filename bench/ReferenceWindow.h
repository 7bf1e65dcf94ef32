#pragma once
// The reference the window's processor time is measured against: a minimal
// Qt window of 30 labels and 30 bars, 14 of which change per tick, with no
// I/O at all. What it costs is what any Qt window showing that much live data
// costs on the same display; the ratio to it says what Trimdeck adds.

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace bench {

// A bar that repaints, with the next paint pass, only when its filled width
// changes. (QProgressBar repaints at once, outside the paint pass, on every
// visible change: a window of them measures that, not the display.)
class ReferenceBar : public QWidget {
 public:
  using QWidget::QWidget;
  void setValue(int v);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int Fill(int v) const { return (v - 1000) * (width() - 2) / 1000; }
  int m_value = 1500;
};

class ReferenceWindow : public QWidget {
 public:
  ReferenceWindow();
  // Starts ticking every `intervalMs`; 0 stops.
  void Run(int intervalMs);
  int Ticks() const { return m_ticks; }

 private:
  void Tick();
  std::vector<QLabel*> m_labels;
  std::vector<ReferenceBar*> m_bars;
  QTimer m_timer;
  int m_ticks = 0;
};

}  // namespace bench
