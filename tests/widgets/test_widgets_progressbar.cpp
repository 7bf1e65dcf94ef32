/*
 * Checks the progress bar from outside: its bounds, the position held between them, the painted
 * fill, mouse presses and the values given to a screen reader. The fill tests make the bar 102
 * pixels long, so 100 remain inside the frame and a pixel count can be compared with a position.
 * Qt Test runs a function once per row of the table built by its _data partner, and QFETCH picks
 * the row's values by column name. Bounds are set one at a time and must never cross on the way,
 * which is why setRange chooses an order.
 */
#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <climits>
#include <utility>

#include "platform/Error.h"
#include "platform/widgets/ProgressBar.h"
#include "tests/widgets/test_widgets.h"

namespace {

// Needs min <= max. The bar refuses a bound that crosses the other one, so the order depends on
// the current maximum. From the default 0..100, a range of 1000..2000 must raise the maximum
// first, while -100..-10 must lower the minimum first, because a maximum of -10 would lie below 0.
void setRange(TProgressBar& bar, int min, int max) {
  if (min > bar.Max()) {
    bar.SetMax(max);
    bar.SetMin(min);
  } else {
    bar.SetMin(min);
    bar.SetMax(max);
  }
}

}  // namespace

void TestWidgets::progressDefaults() {
  TProgressBar bar;
  QCOMPARE(bar.Min(), 0);
  QCOMPARE(bar.Max(), 100);
  QCOMPARE(bar.Position(), 0);
  bar.resize(102, 12);
  QCOMPARE(bar.FilledPixels(), 0);
  QVERIFY(!bar.isTextVisible());
}

void TestWidgets::progressPosition_data() {
  QTest::addColumn<int>("min");
  QTest::addColumn<int>("max");
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("expected");

  QTest::newRow("inside") << 0 << 100 << 40 << 40;
  QTest::newRow("above") << 0 << 100 << 150 << 100;
  QTest::newRow("below") << 0 << 100 << -5 << 0;
  // The value 0 is above this range, so it is held at -10, the end nearest to it.
  QTest::newRow("negative range") << -100 << -10 << 0 << -10;
  QTest::newRow("range above the default") << 1000 << 2000 << 1500 << 1500;
  // The span here is 4294967295, more than an int can hold, so fill arithmetic done in plain int
  // would overflow.
  QTest::newRow("full range, top") << INT_MIN << INT_MAX << INT_MAX << INT_MAX;
  QTest::newRow("full range, bottom") << INT_MIN << INT_MAX << INT_MIN << INT_MIN;
}

void TestWidgets::progressPosition() {
  QFETCH(int, min);
  QFETCH(int, max);
  QFETCH(int, value);
  QFETCH(int, expected);

  for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
    TProgressBar bar;
    bar.setOrientation(orientation);
    bar.resize(102, 102);   // 100 pixels inside the frame either way
    setRange(bar, min, max);
    bar.SetPosition(value);
    QCOMPARE(bar.Min(), min);
    QCOMPARE(bar.Max(), max);
    QCOMPARE(bar.Position(), expected);
    // What is painted: empty at the minimum, full at the maximum, in between otherwise.
    const int fill = bar.FilledPixels();
    // The ends are exact, but between them the fill must show at least one pixel and leave at
    // least one empty.
    if (expected == min) QCOMPARE(fill, 0);
    else if (expected == max) QCOMPARE(fill, 100);
    else QVERIFY(fill > 0 && fill < 100);
    // With 100 units over 100 pixels one unit is one pixel, so position 40 must fill exactly 40.
    if (min == 0 && max == 100) QCOMPARE(fill, expected);
  }
}

void TestWidgets::progressRangeRefused_data() {
  QTest::addColumn<bool>("setMin");
  QTest::addColumn<int>("value");

  QTest::newRow("minimum above maximum") << true << 1000;
  QTest::newRow("maximum below minimum") << false << -1;
  // The extreme values are still ordinary refusals: INT_MAX is above the default maximum of 100,
  // and INT_MIN is below the default minimum of 0.
  QTest::newRow("extreme minimum") << true << INT_MAX;
  QTest::newRow("extreme maximum") << false << INT_MIN;
}

void TestWidgets::progressRangeRefused() {
  QFETCH(bool, setMin);
  QFETCH(int, value);

  TProgressBar bar;
  bar.resize(102, 12);
  bar.SetPosition(50);
  try {
    setMin ? bar.SetMin(value) : bar.SetMax(value);
    // Reached only if the setter returns without throwing, which fails the row.
    QFAIL("the bound was taken");
  } catch (const TrimdeckError& e) {
    // The message has to name the refused value, for example 1000 in the first row.
    QVERIFY2(e.message().contains(QString::number(value)), qPrintable(e.message()));
  }
  // A refused bound must leave no trace: range, position and fill are as they were before the
  // call.
  QCOMPARE(bar.Min(), 0);
  QCOMPARE(bar.Max(), 100);
  QCOMPARE(bar.Position(), 50);
  QCOMPARE(bar.FilledPixels(), 50);
}

// One bar goes through a chain of range changes, so each step starts from the state the one before
// it left.
void TestWidgets::progressRangeReholdsPosition() {
  TProgressBar bar;
  bar.resize(102, 12);
  bar.SetPosition(80);

  // Position 80 no longer fits in 0..50, so it is pulled down to 50.
  bar.SetMax(50);
  QCOMPARE(bar.Position(), 50);
  QCOMPARE(bar.FilledPixels(), 100);   // at the new maximum: full

  bar.SetMax(200);  // held, not remembered: stays at 50
  QCOMPARE(bar.Position(), 50);

  // The range becomes 60..200 and lifts the position from 50 to 60.
  bar.SetMin(60);
  QCOMPARE(bar.Position(), 60);
  QCOMPARE(bar.FilledPixels(), 0);   // at the new minimum: empty

  bar.SetMax(60);  // an empty range shows an empty bar, never a busy one
  QCOMPARE(bar.Position(), 60);
  QCOMPARE(bar.FilledPixels(), 0);
  // The minimum goes down first, since a maximum of 0 would be refused while the minimum is 60.
  // The result is 0..0, the range that QProgressBar itself uses for its busy indicator.
  bar.SetMin(0);
  bar.SetMax(0);
  QCOMPARE(bar.FilledPixels(), 0);
}

void TestWidgets::progressMouseDown_data() {
  QTest::addColumn<int>("button");
  QTest::addColumn<int>("orientation");

  // Three buttons times two orientations give six rows. The enums are stored as int to match the
  // column types and cast back in the test.
  for (auto [button, name] : {std::pair{Qt::LeftButton, "left"}, std::pair{Qt::RightButton, "right"},
                              std::pair{Qt::MiddleButton, "middle"}}) {
    QTest::addRow("%s, horizontal", name) << int(button) << int(Qt::Horizontal);
    QTest::addRow("%s, vertical", name) << int(button) << int(Qt::Vertical);
  }
}

void TestWidgets::progressMouseDown() {
  QFETCH(int, button);
  QFETCH(int, orientation);

  TProgressBar bar;
  bar.setOrientation(Qt::Orientation(orientation));
  bar.resize(orientation == Qt::Horizontal ? QSize(120, 16) : QSize(16, 120));
  bar.show();
  QVERIFY(QTest::qWaitForWindowExposed(&bar));
  QSignalSpy downs(&bar, &TProgressBar::MouseDown);

  // The point (8, 8) lies inside both the 120x16 and the 16x120 bar.
  QTest::mousePress(&bar, Qt::MouseButton(button), Qt::NoModifier, QPoint(8, 8));

  QCOMPARE(downs.count(), 1);
  QCOMPARE(downs.at(0).at(0).value<Qt::MouseButton>(), Qt::MouseButton(button));
  QTest::mouseRelease(&bar, Qt::MouseButton(button), Qt::NoModifier, QPoint(8, 8));
  // The release must not add a second signal.
  QCOMPARE(downs.count(), 1);
}

namespace {
// Counts the paint events a widget receives.
class PaintCount : public QObject {
 public:
  // Qt drops a filter object from the widget's list when the filter is destroyed, so no explicit
  // removal is needed.
  explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
  // Returns the count since the last call and starts again from zero.
  int Take() { return std::exchange(m_count, 0); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++m_count;
    // Returning false passes the event on, so the widget still paints while it is being counted.
    return false;
  }

 private:
  int m_count = 0;
};
}  // namespace

// A bar that is not live fills in the colour of a disabled bar, repaints once
// for the change and not again for the same state, keeps its position and
// still reports a press.
void TestWidgets::progressNotLive() {
  QWidget window;
  TProgressBar bar(&window);
  bar.setGeometry(0, 0, 65, 12);
  setRange(bar, 1000, 2000);
  // At the maximum the bar is full, so the pixel sampled at (30, 6) lies in the fill.
  bar.SetPosition(2000);
  QVERIFY(showActive(window));
  const QPalette colours = bar.palette();
  QCOMPARE(bar.grab().toImage().pixelColor(30, 6).rgb(), colours.color(QPalette::Active, QPalette::Highlight).rgb());
  PaintCount paints(&bar);
  bar.SetLive(false);
  // Repaints requested through update() arrive by way of the event loop, so it has to run before
  // the count is read.
  QTest::qWait(30);
  QCOMPARE(paints.Take(), 1);
  QCOMPARE(bar.grab().toImage().pixelColor(30, 6).rgb(), colours.color(QPalette::Active, QPalette::Mid).rgb());
  // grab() renders the widget and so causes a paint event itself. That count is thrown away before
  // the repeated SetLive(false) is measured.
  paints.Take();
  bar.SetLive(false);
  QTest::qWait(30);
  QCOMPARE(paints.Take(), 0);
  QCOMPARE(bar.Position(), 2000);
  QSignalSpy downs(&bar, &TProgressBar::MouseDown);
  QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 6));
  QCOMPARE(downs.count(), 1);
  bar.SetLive(true);
  QCOMPARE(bar.grab().toImage().pixelColor(30, 6).rgb(), colours.color(QPalette::Active, QPalette::Highlight).rgb());
}

// A screen reader is told the bar's own position and range.
void TestWidgets::progressAccessibleValue() {
  TProgressBar bar;
  setRange(bar, 900, 2100);
  // The value must be given as it stands: 1396 in 900..2100 is about 41 percent, and a reader told
  // 41 would be wrong.
  bar.SetPosition(1396);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&bar);
  QVERIFY(a && a->valueInterface());
  QCOMPARE(a->role(), QAccessible::ProgressBar);
  QCOMPARE(a->valueInterface()->currentValue().toInt(), 1396);
  QCOMPARE(a->valueInterface()->minimumValue().toInt(), 900);
  QCOMPARE(a->valueInterface()->maximumValue().toInt(), 2100);
  QCOMPARE(a->text(QAccessible::Value), QStringLiteral("1396"));
  // The same interface object is asked again, so it must follow the bar, including the hold at
  // 2100.
  bar.SetPosition(5000);
  QCOMPARE(a->valueInterface()->currentValue().toInt(), 2100);
}
