#pragma once
// Line edit with an optional input mask, kept the way a masked edit keeps it:
// the mask's places stay where they are, a literal point cannot be deleted or
// typed over, typing and pasting fill the digit places left to right over
// what is there (overwrite), stepping over the point, and Backspace and
// Delete clear a place without moving the others. An unfilled place shows as
// 0. Text that the program sets is taken as it is; it is laid onto the mask
// only when the user starts editing it.
//
// Escape abandons the user's own changes since the program last wrote the
// field. Leaving the field while the user's changes leave a required place
// unfilled is refused before the focus moves (beep, error box): no other
// control is entered, and no other field left, until this one is left with a
// valid text or after Escape.

#include <QLineEdit>
#include <QString>
#include <array>

class TMaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  enum class Mask {
    None,
    ThreeDigits,  // three required digit places
    Voltage,      // two optional digit places, the point, one optional digit place
  };

  explicit TMaskEdit(Mask m, QWidget* parent = nullptr);

  Mask EditMask() const { return m_mask; }
  // Places of the mask; 0 for no mask.
  int MaskLength() const;
  // True when leaving now would be refused.
  bool WouldRefuseExit() const;

  // The exit logic without a focus change: refuse (beep, error box) or raise
  // Exit().
  void SimulateExit();

  // The key code KeyDown reports for a Qt key: 38 for Up, 40 for Down, the
  // matching numeric codes for other common keys (13 Return, 27 Escape, 65 A,
  // ...), 0 for keys without one. Never Qt's code: '&' and '(' would read as
  // Up and Down.
  static int KeyCode(int qtKey);

  struct Edit;   // the places of one edit, with its cursor

 signals:
  void Exit();
  void KeyDown(int vkey);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  static bool refusePress(QWidget* receiver);

  bool masked() const { return m_mask != Mask::None && !isReadOnly(); }
  // Before the first change after the program wrote the field, its text is
  // what Escape goes back to.
  void beginUserEdit();
  // The mask's places as the text fills them, with the cursor and selection;
  // the program's text is laid onto the places first.
  Edit current() const;
  // Shows an edit: the text, the places it fills, the cursor.
  void apply(const Edit& e);
  void typeText(const QString& s);
  void clearPlace(bool backward);
  void cutSelection();
  void stepCursor(bool right);
  // A change that bypassed the mask (an editing key or menu entry the mask
  // does not offer) is taken back.
  void undoStrayEdit();

  bool canTakeFocusBack() const { return isVisible() && isEnabled(); }
  bool refusesPressOn(QWidget* receiver);
  void refuse();
  void abandon();
  void leave();
  // Leaving: the digits before the point move up to it, over unfilled places.
  void alignWhole();

  Mask m_mask;
  QString m_base;              // the program's text the user's changes started from
  std::array<bool, 4> m_filled{};  // the places the user's text fills, while modified
  std::array<bool, 4> m_typed{};   // of those, the places typed since the field was entered
  QString m_lastText;          // the text before the change being announced
  bool m_lastModified = false;
  bool m_applying = false;     // the field writes its own edit
};
