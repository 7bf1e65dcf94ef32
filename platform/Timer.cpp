#include "platform/Timer.h"

#include <algorithm>

TTimer::TTimer(int intervalMs, QObject* parent) : QObject(parent), m_interval(intervalMs) {
  m_timer.setInterval(intervalMs);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &TTimer::Timer);
}

TTimer::~TTimer() {
  if (m_clock) m_clock->Cancel(this);
}

bool TTimer::Enabled() const { return m_clock ? m_active : m_timer.isActive(); }

int TTimer::Interval() const { return m_clock ? m_interval : m_timer.interval(); }

int TTimer::RemainingTime() const {
  if (!m_clock) return m_timer.remainingTime();
  if (!m_active) return -1;
  return static_cast<int>(std::max<std::int64_t>(0, m_dueMs - m_clock->NowMs()));
}

void TTimer::SetEnabled(bool on) {
  if (on == Enabled()) return;
  if (!m_clock) {
    if (on)
      m_timer.start();
    else
      m_timer.stop();
    return;
  }
  if (on) {
    StartOnClock();
  } else {
    m_active = false;
    m_clock->Cancel(this);
  }
}

void TTimer::SetInterval(int ms) {
  if (ms == Interval()) return;
  if (!m_clock) {
    m_timer.setInterval(ms);   // restarts a running timer with the new interval
    return;
  }
  m_interval = ms;
  if (m_active) StartOnClock();
}

void TTimer::SetSingleShot(bool on) {
  m_timer.setSingleShot(on);
  m_singleShot = on;
}

void TTimer::start() {
  if (m_clock)
    StartOnClock();
  else
    m_timer.start();
}

void TTimer::StartOnClock() {
  m_active = true;
  m_dueMs = m_clock->NowMs() + m_interval;
  m_clock->Schedule(this, m_dueMs);
}

void TTimer::Fire() {
  if (!m_clock || !m_active) return;
  // As the event loop does: a one-shot timer is off before its handlers
  // run; a periodic one keeps its beat, and one that comes late (the window
  // was busy) goes on a whole interval after it came.
  if (m_singleShot) {
    m_active = false;
  } else {
    const std::int64_t now = m_clock->NowMs();
    m_dueMs += m_interval;
    if (m_dueMs < now) m_dueMs = now + m_interval;
    m_clock->Schedule(this, m_dueMs);
  }
  emit Timer();
}

void ElapsedTimer::start() {
  if (m_clock)
    m_startMs = m_clock->NowMs();
  else
    m_steady.start();
}

bool ElapsedTimer::isValid() const { return m_clock ? m_startMs >= 0 : m_steady.isValid(); }

std::int64_t ElapsedTimer::elapsed() const { return m_clock ? m_clock->NowMs() - m_startMs : m_steady.elapsed(); }
