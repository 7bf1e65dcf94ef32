#pragma once
// A label for a live number: looks exactly like a QLabel with plain text in
// one line, and is cheap to change many times a second. It lays its text
// out as one run, without the line breaking a QLabel does on every paint,
// and with its fixed size it asks its parent for no new layout.
//
// Where it changes often, it can also spare its parent the repaint: on a
// plain background with setAutoFillBackground(true), anywhere else with
// SetOwnBackdrop(true), which paints a copy of what the parent shows behind
// it, taken once (and again after a change of palette, style, font, place,
// or the parent's state: greying the label alone keeps it).

#include <QLabel>
#include <QPixmap>
#include <QRawFont>

class TValueLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TValueLabel(const QString& text, QWidget* parent = nullptr);
  void SetOwnBackdrop(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  QRawFont m_font;     // the label's font and its line, taken when first painted
  qreal m_ascent = 0;
  qreal m_lineHeight = 0;
  bool m_ownBackdrop = false;
  QPixmap m_backdrop;  // what the parent paints behind the label
  bool m_backdropParentEnabled = true;   // the parent's state when it was taken
};
