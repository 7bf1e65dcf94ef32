#pragma once
// Line edit with an optional input mask. The mask limits what the user can
// type or paste; text set by the program is taken as it is. Leaving the field
// after a change with required positions unfilled is refused (beep, error box,
// focus back); Escape abandons the changes made since the field was entered.

#include <QLineEdit>
#include <QString>

class TMaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  enum class Mask {
    None,
    ThreeDigits,  // three required digit positions, at most 3 characters
    Voltage,      // two optional digits, decimal point, one optional digit; at most 4 characters
  };

  explicit TMaskEdit(Mask m, QWidget* parent = nullptr);

  Mask EditMask() const { return m_mask; }
  // Characters the mask allows; 0 for no limit.
  int MaskLength() const;
  // The text as it was when the field was entered.
  QString EntryText() const { return m_entryText; }
  // True when leaving now would be refused.
  bool WouldRefuseExit() const;

  // The focus-out logic, without a focus change: refuse (beep, error box,
  // focus back) or raise Exit().
  void SimulateExit();

  // The key code KeyDown reports for a Qt key: 38 for Up, 40 for Down, the
  // matching numeric codes for other common keys (13 Return, 27 Escape, 65 A,
  // ...), 0 for keys without one. Never Qt's code: '&' and '(' would read as
  // Up and Down.
  static int KeyCode(int qtKey);

 signals:
  void Exit();
  void KeyDown(int vkey);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool allowedChar(QChar c) const;
  bool isSeparator(QChar c) const;
  // Whether a user edit turning `before` into `after` fits the mask.
  bool acceptsEdit(const QString& before, const QString& after) const;
  // The text after inserting s the way typing or pasting does.
  QString withInserted(const QString& s) const;
  // Pastes s when the result fits the mask.
  void pasteFiltered(const QString& s);

  Mask m_mask;
  bool m_inside = false;   // entered, and not yet left for real
  bool m_refused = false;  // an exit was refused; the focus is on its way back
  QString m_entryText;
};
