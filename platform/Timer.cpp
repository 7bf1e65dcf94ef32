#include "platform/Timer.h"

TTimer::TTimer(int intervalMs, QObject* parent) : QObject(parent) {
  m_timer.setInterval(intervalMs);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &TTimer::Timer);
}

void TTimer::SetEnabled(bool on) {
  if (on == m_timer.isActive()) return;
  if (on)
    m_timer.start();
  else
    m_timer.stop();
}

void TTimer::SetInterval(int ms) {
  if (ms == m_timer.interval()) return;
  m_timer.setInterval(ms);   // restarts a running timer with the new interval
}
