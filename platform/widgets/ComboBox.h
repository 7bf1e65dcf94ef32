#pragma once
// Combo box with two modes. Editable: a free text field with a list to pick
// from; typing never leaves an item selected. Non-editable: a drop-down list
// showing a placeholder while nothing is selected. Change() is raised for user
// actions only; the setters never raise it.

#include <QComboBox>
#include <QString>

class TComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TComboBox(bool editable, QWidget* parent = nullptr);

  int ItemIndex() const;
  // -1 clears the selection (editable: the field keeps its text). Any other
  // value outside the items throws TrimdeckError.
  void SetItemIndex(int i);

  // Editable: the field's text. Non-editable: the selected item's text, or
  // the placeholder while none is selected.
  QString Text() const;
  // Editable: no item selected, the field shows t. Non-editable: selection
  // cleared, t becomes the placeholder.
  void SetText(const QString& t);

 signals:
  void Change();

 protected:
  // The wheel acts only on a focused control: scrolling over the window must
  // not change a setting or a motor's speed on its way past.
  void wheelEvent(QWheelEvent* event) override;

 private:
  void userEdited();
  // Clears the current index without touching the field's text or cursor and
  // without the field announcing the intermediate empty text.
  void clearIndexKeepingText();
};
