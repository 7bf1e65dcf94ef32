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

  // Editable, for a box whose text must name a choice: typing an item's text
  // selects that item; any other typed text leaves the selection as it is
  // and is put back, when editing ends (Return, or the focus leaving), to the
  // selected item's text or, with none selected, to the text last set with
  // SetText. So what the box shows is always what it has chosen.
  void SetItemTextsOnly(bool on) { m_itemTextsOnly = on; }

 signals:
  void Change();

 protected:
  // The wheel acts only on a focused control: scrolling over the window must
  // not change a setting or a motor's speed on its way past.
  void wheelEvent(QWheelEvent* event) override;

 private:
  void userEdited();
  void editingEnded();
  // Clears the current index without touching the field's text or cursor and
  // without the field announcing the intermediate empty text.
  void clearIndexKeepingText();
  // Selects item i without the field's cursor moving or the field announcing it.
  void selectKeepingCursor(int i);

  bool m_itemTextsOnly = false;
  QString m_noItemText;   // what the field shows while no item is selected
};
