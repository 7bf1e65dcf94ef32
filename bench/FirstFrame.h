#pragma once
// For the start-up bench: once the window has drawn and flushed its first
// frame, prints "frame <CLOCK_MONOTONIC nanoseconds>" on stdout. The window's
// first paint event starts the frame; a queued call runs once the paint and
// the flush to the screen that follow it are done. Then, when `ready` is
// given, waits for it and prints "ready <nanoseconds>"; then ends the event
// loop.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <time.h>

class FirstFrame : public QObject {
 public:
  explicit FirstFrame(QWidget* window, std::function<bool()> ready = {})
      : m_window(window), m_ready(std::move(ready)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window && event->type() == QEvent::Paint && !m_seen) {
      m_seen = true;
      QMetaObject::invokeMethod(this, &FirstFrame::Report, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  static void Print(const char* what) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("%s %lld\n", what, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    std::fflush(stdout);
  }

  void Report() {
    Print("frame");
    m_window->removeEventFilter(this);
    WaitReady();
  }

  void WaitReady() {
    if (!m_ready) {
      QCoreApplication::quit();
    } else if (m_ready()) {
      Print("ready");
      QCoreApplication::quit();
    } else {
      QTimer::singleShot(0, this, &FirstFrame::WaitReady);
    }
  }

  QWidget* m_window;
  std::function<bool()> m_ready;
  bool m_seen = false;
};
