#pragma once
// A label for a live number: looks exactly like a QLabel with plain text in
// one line, and is cheap to change many times a second. It lays its text
// out as one run, without the line breaking a QLabel does on every paint,
// and with its fixed size it asks its parent for no new layout. (On a plain
// background, setAutoFillBackground(true) also spares repainting what lies
// behind it.)

#include <QLabel>
#include <QRawFont>

class TValueLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TValueLabel(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QRawFont m_font;   // the label's font, taken when first painted
};
