#include "app/TabControl.h"
#include "platform/Guarded.h"

#include <QResizeEvent>

TTabControl::TTabControl(QWidget* parent) : QFrame(parent), m_tabs(new QTabBar(this)) {
  setFrameShape(QFrame::StyledPanel);
  m_tabs->setObjectName(QStringLiteral("TabControl1Tabs"));
  m_tabs->setDrawBase(false);
  m_tabs->setExpanding(false);
  m_tabs->setAttribute(Qt::WA_Hover);   // hot tracking
  // A click on a tab takes the focus, so the control that had it is left
  // (the port picker's exit handler relies on that).
  m_tabs->setFocusPolicy(Qt::StrongFocus);
  connect(m_tabs, &QTabBar::currentChanged, this, &TTabControl::Change);
}

void TTabControl::SetTabIndex(int index) {
  m_tabs->setCurrentIndex(index);
  guard::RaisePending();
}

void TTabControl::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  m_tabs->setGeometry(2, 0, event->size().width() - 4, 21);
}
