#pragma once
// The application object. Every event, nested signal chains, timer ticks and
// serial events included, passes through notify(); an error that escapes a
// handler ends that handler and is shown in the error box, and the event loop
// goes on with the next event.

#include <QApplication>

class TrimdeckApplication : public QApplication {
 public:
  TrimdeckApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // SIGINT and SIGTERM end the event loop, so the window closes its port and
  // a built-in simulator removes its port entry on the way out.
  void QuitOnSignals();
};
