#pragma once
// Up-down arrow pair holding an integer position within [Min, Max], without
// wrap-around. Optionally bound to a buddy field: the buddy's text is taken as
// the position when it is a valid whole number in range, and is rewritten when
// the position changes. Click(up) is raised for user arrow actions only.

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLineEdit;
class TComboBox;

class SpinButton : public QWidget {
  Q_OBJECT

 public:
  explicit SpinButton(QWidget* parent = nullptr);

  // Throws TrimdeckError when min > max. The held position is kept inside the
  // new range; the buddy is written only if that moved it.
  void SetRange(int min, int max);
  int Min() const { return m_min; }
  int Max() const { return m_max; }

  void SetIncrement(int step) { m_increment = step; }
  int Increment() const { return m_increment; }

  // Binding writes nothing; nullptr unbinds. A new buddy replaces the old.
  void SetBuddy(QLineEdit* edit);
  void SetBuddy(TComboBox* combo);

  // Takes the buddy's text first when it is a whole number in range.
  int Position();
  // Whether a buddy showing `text` gives the spin its position: a whole
  // number (optional '-', ASCII digits) within the range.
  bool TakesText(const QString& text) const;
  int HeldPosition() const { return m_position; }
  void SetPosition(int v);
  // Writes the held position into the buddy when the buddy shows anything
  // else (text typed but never read, or text that is no number): after
  // filling a page from the controller, every field shows what was received.
  void ShowPosition();

  // What one user arrow action does: Position() + delta, held in range; on a
  // change the buddy is written and Click(delta > 0) raised.
  void StepBy(int delta);

  QSize sizeHint() const override;

 signals:
  void Click(bool up);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Half { None, Up, Down };

  void unbind();
  void arrow(bool up);  // the arrow's direction, whatever the increment's sign
  void step(qint64 delta, bool up);
  void stopRepeat();
  int clamp(qint64 v) const;
  void writeBuddy();

  int m_min = 0;
  int m_max = 100;
  int m_increment = 1;
  int m_position = 0;
  QPointer<QLineEdit> m_edit;
  QPointer<TComboBox> m_combo;
  Half m_pressed = Half::None;
  QTimer m_repeat;
};
