#include "platform/ErrorBox.h"

#include <QApplication>
#include <QLabel>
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

void Show(const QString& message, const QString& detail) {
  const QString text = Decorate(message);
  if (sink()) {
    sink()(text, detail);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Trimdeck"), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setInformativeText(detail);
  // A detail names a device path and a command: give it room for whole lines.
  if (auto* line = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    line->setMinimumWidth(line->fontMetrics().averageCharWidth() * 48);
  box.exec();
}

void ShowException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ReportedError&) {
    // Shown once already; the handler has ended, and that is all.
  } catch (const TrimdeckError& e) {
    Show(e.message(), e.detail());
  } catch (const std::exception& e) {
    Show(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    Show(QStringLiteral("Unknown error"));
  }
}

}  // namespace ErrorBox
