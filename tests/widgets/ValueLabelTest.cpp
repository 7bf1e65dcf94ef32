/*
 * Puts a TValueLabel and a QLabel with the same text, font, alignment and size into one window and
 * compares what they paint, pixel by pixel. The text is then changed in both and compared again,
 * so anything the label keeps from its first paint would show up.
 */
#include <QImage>
#include <QLabel>
#include <QTest>

#include "platform/widgets/ValueLabel.h"
#include "tests/widgets/WidgetsTest.h"

// The value label's own paint gives the very pixels a QLabel paints, for
// the texts, fonts, sizes and alignments the monitor uses and a few more,
// also after a change of text.
void WidgetsTest::valueLabelPaintsAsQLabel_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("next");
  QTest::addColumn<int>("alignment");
  QTest::addColumn<int>("pixelSize");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<QSize>("size");
  // The flags are stored as int to match the column type and are turned back into Qt::Alignment in
  // the test.
  const int left = int(Qt::AlignLeft | Qt::AlignVCenter), centred = int(Qt::AlignCenter);
  QTest::newRow("channel") << "1500" << "OFF" << left << 11 << false << QSize(24, 13);
  QTest::newRow("wide value") << "65535" << "1" << left << 11 << false << QSize(24, 13);
  QTest::newRow("noise, centred") << "0" << "150" << centred << 11 << false << QSize(18, 13);
  QTest::newRow("odd width, centred") << "7" << "42" << centred << 11 << false << QSize(17, 13);
  QTest::newRow("slider value, bold") << "1000" << "1873" << left << 11 << true << QSize(29, 13);
  QTest::newRow("right, bottom") << "12" << "345" << int(Qt::AlignRight | Qt::AlignBottom) << 13 << false << QSize(30, 20);
  QTest::newRow("every digit") << "0123456789" << "9876543210" << left << 11 << false << QSize(60, 13);
  QTest::newRow("pairs") << "1111" << "7474" << left << 11 << false << QSize(24, 13);
  QTest::newRow("top") << "9" << "88" << int(Qt::AlignLeft | Qt::AlignTop) << 16 << false << QSize(30, 22);
}

void WidgetsTest::valueLabelPaintsAsQLabel() {
  QFETCH(QString, text);
  QFETCH(QString, next);
  QFETCH(int, alignment);
  QFETCH(int, pixelSize);
  QFETCH(bool, bold);
  QFETCH(QSize, size);
  QWidget window;
  QFont font(QStringLiteral("Liberation Sans Narrow"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  // Set on the window, so both labels inherit one font. If the family is not installed, both get
  // the same substitute.
  window.setFont(font);
  QLabel theirs(text, &window);
  TValueLabel ours(text, &window);
  // The cast gives both list entries one type, which the loop needs.
  for (QLabel* l : {&theirs, static_cast<QLabel*>(&ours)}) {
    l->setAlignment(Qt::Alignment(alignment));
    l->resize(size);
  }
  // Moves the label clear of the other one at the origin; the tallest row is 22 pixels high.
  ours.move(0, 40);
  QVERIFY(showActive(window));
  QCOMPARE(ours.grab().toImage(), theirs.grab().toImage());
  theirs.setText(next);
  ours.setText(next);
  QCOMPARE(ours.grab().toImage(), theirs.grab().toImage());
  // A longer or shorter text must not resize the label.
  QCOMPARE(ours.size(), size);
}
