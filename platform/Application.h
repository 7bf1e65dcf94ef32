#pragma once
// The application object. Every event, nested signal chains, timer ticks and
// serial events included, passes through notify(); an error that escapes a
// handler ends that handler and is shown in the error box, and the event loop
// goes on with the next event.

#include <QApplication>

class TrimdeckApplication : public QApplication {
 public:
  TrimdeckApplication(int& argc, char** argv);

  // Settings of the display path, made before the application object exists:
  // frames go to the X server through its socket, not shared memory (the
  // shared-memory path costs a round trip to the server every paint, about an
  // eighth of the window's processor time while it polls; start-up is the
  // same either way). The user's own setting wins.
  static void PrepareDisplay();
  bool notify(QObject* receiver, QEvent* event) override;

  // A control that may not be left yet (a masked field refusing its exit)
  // sees every mouse press first: the press gives the focus to the control
  // under it before any event filter or handler runs. The guard returns true
  // to swallow the press, so the focus stays where it is.
  using PressGuard = bool (*)(QWidget* receiver);
  static void SetPressGuard(PressGuard guard);

  // SIGINT and SIGTERM end the event loop, so the window closes its port and
  // a built-in simulator removes its port entry on the way out.
  void QuitOnSignals();
};
