#include "platform/Application.h"

#include "platform/ErrorBox.h"

TrimdeckApplication::TrimdeckApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Trimdeck"));
  setOrganizationName(QStringLiteral("Vornel"));
}

bool TrimdeckApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ErrorBox::ShowException(std::current_exception());
    return false;
  }
}
