#pragma once
// A tab control as the window uses it: a row of tabs above one client area
// whose pages are plain children, shown and hidden by the window's own rule
// (a tab widget would show its pages itself).

#include <QFrame>
#include <QTabBar>

class TTabControl : public QFrame {
  Q_OBJECT
 public:
  explicit TTabControl(QWidget* parent = nullptr);
  QTabBar* Tabs() const { return m_tabs; }
  int TabIndex() const { return m_tabs->currentIndex(); }
  void SetTabIndex(int index);   // as a user's choice would: raises Change on a real change

 signals:
  void Change();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTabBar* m_tabs;
};
