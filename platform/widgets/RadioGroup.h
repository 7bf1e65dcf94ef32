#pragma once
// Captioned group with one column of exclusive radio buttons. Click() is
// raised whenever the selected item changes to another item, by the user or
// from code. The buttons are named "<group name>Item<i>" so they can be found.

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;

class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TRadioGroup(QWidget* parent = nullptr);
  TRadioGroup(const QString& caption, QWidget* parent = nullptr);

  // Replaces the items; afterwards none is selected.
  void SetItems(const QStringList& items);
  QStringList Items() const;
  QRadioButton* Item(int i) const;

  int ItemIndex() const;
  // -1 clears the selection (no Click()). Any other value outside the items
  // throws TrimdeckError.
  void SetItemIndex(int i);

 signals:
  void Click();

 private:
  void nameItems();

  QVBoxLayout* m_layout;
  QButtonGroup* m_group;
  QList<QRadioButton*> m_buttons;
};
