#pragma once
// A timer as the window's handlers expect it: enabling an enabled timer
// changes nothing, setting the interval it already has changes nothing,
// disabling and enabling again restarts the period, and a new interval on a
// running timer restarts it. (QTimer restarts on start() and on every
// setInterval(), so it is wrapped.) A one-shot watch keeps QTimer's own
// start(), which restarts it, and stop().
//
// The timers, and the elapsed times below, run on the steady clock through
// QTimer and QElapsedTimer. A harness that keeps its own time installs a
// TimerClock before it makes them: they then read that clock and fire only
// when it passes their time, with the same rules.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>

class TTimer;

class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual std::int64_t NowMs() const = 0;
  // The timer falls due at atMs, in place of any time it had; the clock then
  // calls its Fire() once.
  virtual void Schedule(TTimer* timer, std::int64_t atMs) = 0;
  virtual void Cancel(TTimer* timer) = 0;

  // The clock of the timers and elapsed times made from now on; none: the
  // steady clock.
  static inline TimerClock* Installed = nullptr;
};

class TTimer : public QObject {
  Q_OBJECT
 public:
  explicit TTimer(int intervalMs, QObject* parent = nullptr);
  ~TTimer() override;

  bool Enabled() const;
  void SetEnabled(bool on);
  int Interval() const;
  void SetInterval(int ms);
  int RemainingTime() const;   // -1 when disabled

  // One timeout per start, then disabled.
  void SetSingleShot(bool on);
  void start();   // restarts a running timer
  void stop() { SetEnabled(false); }

  // The installed clock's call at the time it was given.
  void Fire();

 signals:
  void Timer();

 private:
  void StartOnClock();

  TimerClock* const m_clock = TimerClock::Installed;
  QTimer m_timer;   // without a clock
  // On a clock.
  int m_interval;
  bool m_singleShot = false;
  bool m_active = false;
  std::int64_t m_dueMs = 0;
};

// QElapsedTimer's measure of time since start(), on the timers' clock.
class ElapsedTimer {
 public:
  void start();
  bool isValid() const;
  std::int64_t elapsed() const;
  // More than `ms` have passed; never for a negative `ms`.
  bool hasExpired(std::int64_t ms) const { return ms >= 0 && elapsed() > ms; }

 private:
  TimerClock* const m_clock = TimerClock::Installed;
  QElapsedTimer m_steady;   // without a clock
  std::int64_t m_startMs = -1;
};
