#include "bench/ReferenceWindow.h"

#include <QPainter>
#include <algorithm>


namespace bench {

namespace {
constexpr int kRows = 30;
// Per tick as many values change as on the monitor page while it polls:
// about 8 numbers and 6 bars.
constexpr int kChangingLabels = 8;
constexpr int kChangingBars = 6;
}  // namespace

void ReferenceBar::setValue(int v) {
  v = std::clamp(v, 1000, 2000);
  if (v == m_value) return;
  const bool changed = Fill(v) != Fill(m_value);
  m_value = v;
  if (changed) update();
}

void ReferenceBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::Mid));
  p.setBrush(palette().color(QPalette::Base));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.fillRect(1, 1, Fill(m_value), height() - 2, palette().color(QPalette::Highlight));
}

ReferenceWindow::ReferenceWindow() {
  setWindowTitle(QStringLiteral("reference"));
  // Fixed places, as the monitor page has them: a changed text repaints its
  // label and nothing is laid out again.
  for (int r = 0; r < kRows; ++r) {
    const int x = (r / 15) * 236, y = 4 + (r % 15) * 19;
    auto* label = new QLabel(QString::number(1500), this);
    label->setGeometry(x + 4, y, 40, 16);
    auto* bar = new ReferenceBar(this);
    bar->setGeometry(x + 48, y + 2, 180, 12);
    m_labels.push_back(label);
    m_bars.push_back(bar);
  }
  connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
  setFixedSize(473, 294);
}

void ReferenceWindow::Run(int intervalMs) {
  if (intervalMs <= 0) return m_timer.stop();
  m_timer.start(intervalMs);
}

void ReferenceWindow::Tick() {
  ++m_ticks;
  const int v = 1000 + (m_ticks * 37) % 1000;
  for (int k = 0; k < kChangingLabels; ++k)
    m_labels[std::size_t((m_ticks + k) % kRows)]->setText(QString::number(v + k));
  for (int k = 0; k < kChangingBars; ++k) m_bars[std::size_t((m_ticks + 3 * k) % kRows)]->setValue(v + 10 * k);
}

}  // namespace bench
