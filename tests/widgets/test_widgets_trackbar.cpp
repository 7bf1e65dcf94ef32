/*
 * Checks when a track bar moves, what it reports through Change and how it treats bad ranges.
 * Handlers are connected after the start position is set, and they record the position seen inside
 * Change, so the lists show both how often it fired and with what value. Code that sets the
 * current position again is silent, whereas a key press reports even at a limit. The last test
 * adds a combo box and checks that the wheel is ignored without focus.
 */
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "platform/Error.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/TrackBar.h"
#include "tests/widgets/test_widgets.h"

namespace {

// Derives from the track bar because initStyleOption is protected, and the mouse tests need the
// handle's place.
class ProbedTrackBar : public TTrackBar {
 public:
  // Asks the style where it draws the handle for the current state, in widget coordinates. The
  // answer moves with the position and the size, so it must be fetched after both are set.
  QPoint handleCenter() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this).center();
  }
};

}  // namespace

void TestWidgets::trackSetPosition_data() {
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("expected");  // range 0..10

  QTest::newRow("move") << 5 << 7 << 7;
  QTest::newRow("same") << 5 << 5 << 5;
  QTest::newRow("above") << 5 << 99 << 10;
  QTest::newRow("below") << 5 << -3 << 0;
  QTest::newRow("above, already at max") << 10 << 99 << 10;
}

void TestWidgets::trackSetPosition() {
  QFETCH(int, start);
  QFETCH(int, value);
  QFETCH(int, expected);

  QList<int> seen;
  TTrackBar bar;
  bar.SetRange(0, 10);
  bar.SetPosition(start);
  connect(&bar, &TTrackBar::Change, &bar, [&] { seen.append(bar.Position()); });

  bar.SetPosition(value);

  QCOMPARE(bar.Position(), expected);
  // 99 from 5 is held to 10 and gives one entry, but 99 from 10 changes nothing and gives none.
  QCOMPARE(seen, expected == start ? QList<int>{} : QList<int>{expected});
}

void TestWidgets::trackUserKeys_data() {
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("expected");  // range 0..10, page step 5

  QTest::newRow("right") << 5 << int(Qt::Key_Right) << 6;
  QTest::newRow("left") << 5 << int(Qt::Key_Left) << 4;
  QTest::newRow("right at max") << 10 << int(Qt::Key_Right) << 10;
  QTest::newRow("left at min") << 0 << int(Qt::Key_Left) << 0;
  QTest::newRow("page up") << 2 << int(Qt::Key_PageUp) << 7;
  QTest::newRow("page up near max") << 8 << int(Qt::Key_PageUp) << 10;
  QTest::newRow("end") << 3 << int(Qt::Key_End) << 10;
  QTest::newRow("home at min") << 0 << int(Qt::Key_Home) << 0;
}

void TestWidgets::trackUserKeys() {
  QFETCH(int, start);
  QFETCH(int, key);
  QFETCH(int, expected);

  QList<int> seen;
  TTrackBar bar;
  bar.SetRange(0, 10);
  bar.setPageStep(5);
  bar.SetPosition(start);
  connect(&bar, &TTrackBar::Change, &bar, [&] { seen.append(bar.Position()); });

  QTest::keyClick(&bar, Qt::Key(key));

  QCOMPARE(bar.Position(), expected);
  // One report per key, moved or not: Right at 10 records a single 10. This differs from
  // SetPosition, which is silent if the value stays the same.
  QCOMPARE(seen, QList<int>{expected});
}

void TestWidgets::trackMouse() {
  QList<int> seen;
  ProbedTrackBar bar;
  bar.SetRange(0, 10);
  bar.resize(200, 30);
  bar.show();
  QVERIFY(QTest::qWaitForWindowExposed(&bar));
  connect(&bar, &TTrackBar::Change, &bar, [&] { seen.append(bar.Position()); });

  // A click on the groove beyond the handle pages once.
  QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(190, bar.handleCenter().y()));
  QCOMPARE(seen.size(), 1);
  // The handle starts at 0, so a click at x = 190 pages upward. The size of the page is left open
  // here.
  QVERIFY(bar.Position() > 0);
  QCOMPARE(seen.last(), bar.Position());

  // Dragging the handle to the far end, then back over the left edge.
  bar.SetPosition(5);
  // Drops what SetPosition(5) recorded, so that the list holds just the drag.
  seen.clear();
  const QPoint grip = bar.handleCenter();
  QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(&bar, QPoint(199, grip.y()));
  QCOMPARE(bar.Position(), 10);
  // The button is still down, so the drag goes on outside the widget, and x = -50 is held to the
  // minimum.
  QTest::mouseMove(&bar, QPoint(-50, grip.y()));
  QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(-50, grip.y()));
  QCOMPARE(bar.Position(), 0);
  // Two moves give two entries, and the release adds none.
  QCOMPARE(seen, (QList<int>{10, 0}));
}

void TestWidgets::trackReentrantClamp() {
  // The handler limits the position to 3 from inside Change().
  int depth = 0;
  int deepest = 0;
  QStringList log;
  ProbedTrackBar bar;
  bar.SetRange(0, 10);
  bar.resize(200, 30);
  connect(&bar, &TTrackBar::Change, &bar, [&] {
    // Counts nested calls: depth is the current level and deepest the greatest one reached.
    deepest = qMax(deepest, ++depth);
    log << QStringLiteral("in %1").arg(bar.Position());
    // Calls this handler again before the outer call has finished. The inner call sees 3, which is
    // not above 3, so the nesting stops there.
    if (bar.Position() > 3) bar.SetPosition(3);
    log << QStringLiteral("out %1").arg(bar.Position());
    --depth;
  });
  bar.show();
  QVERIFY(QTest::qWaitForWindowExposed(&bar));

  const QPoint grip = bar.handleCenter();
  QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(&bar, QPoint(199, grip.y()));
  QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(199, grip.y()));

  // The outer call enters at 10, the inner one enters and leaves at 3, and the outer one then also
  // leaves at 3, since it reads the position afresh.
  QCOMPARE(log, (QStringList{"in 10", "in 3", "out 3", "out 3"}));
  QCOMPARE(deepest, 2);
  QCOMPARE(depth, 0);
  QCOMPARE(bar.Position(), 3);
  // The slider's own handle position must agree, or the handle would stay at 10 while the value is
  // 3.
  QCOMPARE(bar.sliderPosition(), 3);

  log.clear();
  QTest::keyClick(&bar, Qt::Key_End);
  QCOMPARE(log, (QStringList{"in 10", "in 3", "out 3", "out 3"}));
  QCOMPARE(bar.Position(), 3);
}

void TestWidgets::trackSetRange() {
  QList<int> seen;
  TTrackBar bar;
  bar.SetRange(0, 10);
  bar.SetPosition(8);
  connect(&bar, &TTrackBar::Change, &bar, [&] { seen.append(bar.Position()); });

  // 8 does not fit in -5..5, so it moves to 5 and that move is reported once.
  bar.SetRange(-5, 5);
  QCOMPARE(bar.Position(), 5);
  QCOMPARE(seen, QList<int>{5});

  QVERIFY_THROWS_EXCEPTION(TrimdeckError, bar.SetRange(6, 2));
  QCOMPARE(bar.Min(), -5);
  QCOMPARE(bar.Max(), 5);
  QCOMPARE(bar.Position(), 5);
}

// Scrolling over the window passes the combo boxes and the slider by: only a
// focused control takes the wheel.
void TestWidgets::wheelNeedsFocus() {
  QWidget window;
  auto* combo = new TComboBox(true, &window);
  combo->addItems({QStringLiteral("AUX1"), QStringLiteral("AUX2"), QStringLiteral("AUX3")});
  combo->SetItemIndex(1);
  auto* slider = new TTrackBar(&window);
  slider->SetRange(1000, 2000);
  slider->SetPosition(1500);
  slider->move(0, 40);
  auto* other = new QLineEdit(&window);
  other->move(0, 80);
  QVERIFY(showActive(window));
  // Focus is parked on a third widget so that neither the combo box nor the slider has it.
  other->setFocus();
  QSignalSpy comboChanges(combo, &TComboBox::Change);
  QSignalSpy sliderChanges(slider, &TTrackBar::Change);
  auto wheel = [](QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // An angle delta of -120 is one notch of an ordinary wheel, turned toward the user.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  };
  wheel(combo);
  wheel(slider);
  QCOMPARE(comboChanges.count(), 0);
  QCOMPARE(combo->ItemIndex(), 1);
  QCOMPARE(sliderChanges.count(), 0);
  QCOMPARE(slider->Position(), 1500);
  // Focused, the slider takes it as a user action.
  slider->setFocus();
  wheel(slider);
  // Asks for at least one report, without fixing how many a notch causes.
  QVERIFY(sliderChanges.count() >= 1);
}
