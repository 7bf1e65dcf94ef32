#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "platform/widgets/ValueLabel.h"
#include "tests/widgets/test_widgets.h"

// The value label's own paint gives the very pixels a QLabel paints, for
// the texts, fonts, sizes and alignments the monitor uses and a few more,
// also after a change of text.
void TestWidgets::valueLabelPaintsAsQLabel_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("next");
  QTest::addColumn<int>("alignment");
  QTest::addColumn<int>("pixelSize");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<QSize>("size");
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

void TestWidgets::valueLabelPaintsAsQLabel() {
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
  window.setFont(font);
  QLabel theirs(text, &window);
  TValueLabel ours(text, &window);
  for (QLabel* l : {&theirs, static_cast<QLabel*>(&ours)}) {
    l->setAlignment(Qt::Alignment(alignment));
    l->resize(size);
  }
  ours.move(0, 40);
  QVERIFY(showActive(window));
  QCOMPARE(ours.grab().toImage(), theirs.grab().toImage());
  theirs.setText(next);
  ours.setText(next);
  QCOMPARE(ours.grab().toImage(), theirs.grab().toImage());
  QCOMPARE(ours.size(), size);
}

// With its own copy of what its parent paints behind it, a label in a group
// box is opaque (a change repaints the label alone) and looks the same as a
// transparent QLabel there, drawn afresh or on the screen after changes.
void TestWidgets::valueLabelOwnBackdrop() {
  QWidget window;
  window.resize(140, 200);
  QGroupBox theirsBox(QStringLiteral("Motor Test "), &window);
  QGroupBox oursBox(QStringLiteral("Motor Test "), &window);
  theirsBox.setGeometry(5, 5, 120, 80);
  oursBox.setGeometry(5, 105, 120, 80);
  QLabel theirs(QStringLiteral("0"), &theirsBox);
  TValueLabel ours(QStringLiteral("0"), &oursBox);
  for (QLabel* l : {&theirs, static_cast<QLabel*>(&ours)}) {
    l->setAlignment(Qt::AlignCenter);
    l->setGeometry(60, 9, 18, 13);
  }
  ours.SetOwnBackdrop(true);
  QVERIFY(ours.testAttribute(Qt::WA_OpaquePaintEvent));
  QVERIFY(showActive(window));
  QCOMPARE(oursBox.grab().toImage(), theirsBox.grab().toImage());
  for (const char* text : {"150", "7", "OFF"}) {
    theirs.setText(QLatin1String(text));
    ours.setText(QLatin1String(text));
    QTest::qWait(20);
    const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
    const qreal ratio = screen.devicePixelRatio();
    auto part = [&](const QGroupBox& box) {
      const QRect r = box.geometry();
      return screen.copy(QRect((r.topLeft() * ratio), (r.size() * ratio)));
    };
    QCOMPARE(part(oursBox), part(theirsBox));
  }
  oursBox.setEnabled(false);
  theirsBox.setEnabled(false);
  QCOMPARE(oursBox.grab().toImage(), theirsBox.grab().toImage());
}

// Greyed alone (a row that is not live), the label looks as a disabled
// QLabel does, repaints itself once and keeps the copy it took of its
// parent: the group box behind it is not drawn again.
void TestWidgets::valueLabelGreyedAlone() {
  QWidget window;
  window.resize(140, 100);
  QGroupBox box(QStringLiteral("Motor Test "), &window);
  box.setGeometry(5, 5, 130, 80);
  QLabel theirs(QStringLiteral("1396"), &box);
  TValueLabel ours(QStringLiteral("1396"), &box);
  theirs.setGeometry(10, 20, 24, 13);
  ours.setGeometry(60, 20, 24, 13);
  ours.SetOwnBackdrop(true);
  QVERIFY(showActive(window));
  QTest::qWait(20);
  struct Paints : QObject {
    QStringList seen;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint) seen << o->objectName();
      return false;
    }
  } paints;
  box.setObjectName(QStringLiteral("box"));
  ours.setObjectName(QStringLiteral("ours"));
  box.installEventFilter(&paints);
  ours.installEventFilter(&paints);
  ours.setEnabled(false);
  QTest::qWait(30);
  QCOMPARE(paints.seen, QStringList{QStringLiteral("ours")});
  ours.removeEventFilter(&paints);
  box.removeEventFilter(&paints);
  theirs.setEnabled(false);
  auto drawn = [&box](const QLabel& l) { return box.grab().toImage().copy(l.geometry()); };
  const QImage greyed = drawn(ours);
  QCOMPARE(greyed, drawn(theirs));
  ours.setEnabled(true);
  theirs.setEnabled(true);
  QVERIFY(drawn(ours) != greyed);
  QCOMPARE(drawn(ours), drawn(theirs));
}
