// Leaving a field of the servo or misc page: text that its spin did not take
// gives way to the value the page recorded, and the status line says so.

#include "config/FieldExit.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWidget>

#include "app/Unit1.h"
#include "config/NumberText.h"
#include "config/UpdatingScope.h"
#include "platform/widgets/SpinButton.h"

namespace {

class LeaveWatch : public QObject {
 public:
  LeaveWatch(QWidget* field, std::function<void()> left) : QObject(field), m_left(std::move(left)) {
    field->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) {
      const Qt::FocusReason r = static_cast<QFocusEvent*>(event)->reason();
      if (r != Qt::PopupFocusReason && r != Qt::ActiveWindowFocusReason && !intoOwnList()) m_left();
    }
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) m_left();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // A combo's open list takes the focus as a plain focus change too; it is
  // a window of its own below the field.
  bool intoOwnList() const {
    for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
      if (w == parent()) return true;
    return false;
  }
  std::function<void()> m_left;
};

}  // namespace

void WhenLeft(QWidget* field, std::function<void()> left) { new LeaveWatch(field, std::move(left)); }

void TForm1::ShowKeptValue(SpinButton* spin, const QString& typed, const QString& field) {
  if (Updating || spin->TakesText(typed)) return;
  {
    // The spin's value is what the page recorded: showing it again records
    // nothing and starts no countdown.
    const UpdatingScope showing(Updating);
    spin->ShowPosition();
  }
  ShowNotice(NumberText::KeptValue(field, typed, NumberText::IsWholeNumber(typed), QString::number(spin->Min()),
                                   QString::number(spin->Max()), QString::number(spin->HeldPosition())));
}
