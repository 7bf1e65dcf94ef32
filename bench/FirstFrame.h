#pragma once
// For the start-up bench: once the window has drawn and flushed its first
// frame, prints "frame <CLOCK_MONOTONIC nanoseconds>" on stdout and ends the
// event loop. The window's first paint event starts the frame; a queued call
// runs once the paint and the flush to the screen that follow it are done.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <cstdio>
#include <time.h>

class FirstFrame : public QObject {
 public:
  explicit FirstFrame(QWidget* window) : m_window(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window && event->type() == QEvent::Paint && !m_seen) {
      m_seen = true;
      QMetaObject::invokeMethod(this, &FirstFrame::Report, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void Report() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("frame %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    std::fflush(stdout);
    m_window->removeEventFilter(this);
    QCoreApplication::quit();
  }

  QWidget* m_window;
  bool m_seen = false;
};
