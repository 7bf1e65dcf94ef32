#pragma once
// A timer as the window's handlers expect it: enabling an enabled timer
// changes nothing, setting the interval it already has changes nothing,
// disabling and enabling again restarts the period, and a new interval on a
// running timer restarts it. (QTimer restarts on start() and on every
// setInterval(), so it is wrapped.)

#include <QObject>
#include <QTimer>

class TTimer : public QObject {
  Q_OBJECT
 public:
  explicit TTimer(int intervalMs, QObject* parent = nullptr);

  bool Enabled() const { return m_timer.isActive(); }
  void SetEnabled(bool on);
  int Interval() const { return m_timer.interval(); }
  void SetInterval(int ms);
  int RemainingTime() const { return m_timer.remainingTime(); }   // -1 when disabled

 signals:
  void Timer();

 private:
  QTimer m_timer;
};
