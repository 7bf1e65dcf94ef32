#include "platform/serial/TAfPortComboBox.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWheelEvent>

#include "platform/ScopeExit.h"
#include "platform/serial/PortFolder.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/SerialLine.h"
#include "platform/Guarded.h"

TAfPortComboBox::TAfPortComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  setFocusPolicy(Qt::StrongFocus);   // the wheel alone does not take the focus
  connect(this, qOverload<int>(&QComboBox::activated), this, Guarded(this, &TAfPortComboBox::Choose));
  FillList();
}

void TAfPortComboBox::SetComPort(SerialLine* port) {
  m_port = port;
  if (m_port) SetComNumber(m_port->ComNumber());
}

void TAfPortComboBox::FillList() {
  const QSignalBlocker quiet(this);
  clear();
  for (const auto& p : PortMap::PresentPorts(m_maxComPorts)) {
    addItem(QStringLiteral("COM %1").arg(p.number), p.number);
    QString tip = p.device;
    if (!p.description.isEmpty()) tip += QStringLiteral("\n") + p.description;
    setItemData(count() - 1, tip, Qt::ToolTipRole);
  }
  // A port folder that others could write into is not listed; say why. An
  // empty list would otherwise say nothing at all.
  QStringList tip;
  const QString problem = PortFolder::Problem(PortFolder::Path());
  if (!problem.isEmpty()) tip << QStringLiteral("Ignored: %1").arg(problem);
  if (count() == 0) tip << QStringLiteral("No serial port was found; see PORTS in man trimdeck.");
  setToolTip(tip.join(QLatin1Char('\n')));
  SelectNumber();
}

void TAfPortComboBox::SelectNumber() {
  const QSignalBlocker quiet(this);
  setCurrentIndex(findData(m_number));
}

void TAfPortComboBox::SetComNumber(int number) {
  if (number == m_number && currentIndex() >= 0) return;
  const int index = findData(number);
  if (index >= 0) {
    m_number = number;
  } else if (count() > 0) {
    m_number = itemData(0).toInt();
  } else {
    m_number = 0;
  }
  SelectNumber();
}

void TAfPortComboBox::Choose(int index) {
  m_number = itemData(index).toInt();
  emit Change();
  // A failed change handler ends the choice: no port is opened for it.
  guard::RaisePending();
  if (m_number == 0 || !m_port) return;
  m_port->SetComNumber(m_number);
  // The list is refilled whether or not the opening succeeds.
  const ScopeExit refill([this] { FillList(); });
  if (!m_port->Connected()) m_port->Open();
}

void TAfPortComboBox::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  // Opening the list moves the focus into it (first as a popup's, then as a
  // plain focus change to the list), and switching to another window takes
  // it away for a while; neither is leaving the picker.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
  if (FocusInOwnList()) return;
  emit Exit();
}

bool TAfPortComboBox::FocusInOwnList() const {
  // The list is a window of its own, below the picker.
  for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
    if (w == this) return true;
  return false;
}

void TAfPortComboBox::showPopup() {
  // A controller plugged in after start appears without a restart.
  FillList();
  QComboBox::showPopup();
}

void TAfPortComboBox::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QComboBox::wheelEvent(event);
}
