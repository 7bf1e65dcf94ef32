#include "platform/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace ErrorBox {
namespace {
Sink& sink() {
  static Sink s;
  return s;
}
}  // namespace

QString Decorate(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

void SetSink(Sink s) { sink() = std::move(s); }

void Show(const QString& message) {
  const QString text = Decorate(message);
  if (sink()) {
    sink()(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Trimdeck"), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

void ShowException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ReportedError&) {
    // Shown once already; the handler has ended, and that is all.
  } catch (const TrimdeckError& e) {
    Show(e.message());
  } catch (const std::exception& e) {
    Show(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    Show(QStringLiteral("Unknown error"));
  }
}

}  // namespace ErrorBox
