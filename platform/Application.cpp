#include "platform/Application.h"

#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <unistd.h>

#include "platform/ErrorBox.h"
#include "platform/Guarded.h"

namespace {
int quitPipe[2] = {-1, -1};
TrimdeckApplication::PressGuard pressGuard = nullptr;
void onSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &c, 1);
}
}  // namespace

TrimdeckApplication::TrimdeckApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Trimdeck"));
  setOrganizationName(QStringLiteral("Vornel"));
}

void TrimdeckApplication::PrepareDisplay() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

void TrimdeckApplication::SetPressGuard(PressGuard guard) { pressGuard = guard; }

bool TrimdeckApplication::notify(QObject* receiver, QEvent* event) {
  // Each event starts chains of handlers of its own, also one dispatched
  // inside a handler (a nested event loop, a sent event): an error pending
  // in the handler around it neither skips them nor is shown by them.
  const guard::Level level;
  try {
    const QEvent::Type type = event->type();
    if (pressGuard && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        event->spontaneous() && receiver->isWidgetType() && pressGuard(static_cast<QWidget*>(receiver)))
      return true;
    return QApplication::notify(receiver, event);
  } catch (...) {
    ErrorBox::ShowException(std::current_exception());
    return false;
  }
}

void TrimdeckApplication::QuitOnSignals() {
  if (quitPipe[0] >= 0 || ::pipe(quitPipe) != 0) return;
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &QCoreApplication::quit);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}
