/*
 * Checks how a radio group ties its item index, its buttons and its Click signal together. A new
 * selection reports one Click whether it comes from code or from the mouse, while choosing the
 * same item again or clearing the selection reports none. Item buttons are also found by names
 * built from the group's object name.
 */
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "platform/Error.h"
#include "platform/widgets/RadioGroup.h"
#include "tests/widgets/test_widgets.h"

void TestWidgets::radioSelection() {
  TRadioGroup group(QStringLiteral("Mode"));
  group.SetItems({QStringLiteral("Off"), QStringLiteral("Slow"), QStringLiteral("Fast")});
  group.show();
  QVERIFY(QTest::qWaitForWindowExposed(&group));
  QCOMPARE(group.ItemIndex(), -1);
  QSignalSpy clicks(&group, &TRadioGroup::Click);
  const auto clickItem = [&](int i) {
    QRadioButton* b = group.Item(i);
    // Clicks near the left edge at mid-height, where the round indicator normally sits.
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(6, b->height() / 2));
  };

  group.SetItemIndex(1);
  QCOMPARE(group.ItemIndex(), 1);
  QVERIFY(group.Item(1)->isChecked());
  QCOMPARE(clicks.count(), 1);

  group.SetItemIndex(1);
  QCOMPARE(clicks.count(), 1);

  clickItem(2);
  QCOMPARE(group.ItemIndex(), 2);
  QVERIFY(!group.Item(1)->isChecked());
  QCOMPARE(clicks.count(), 2);

  clickItem(2);
  QCOMPARE(group.ItemIndex(), 2);
  QCOMPARE(clicks.count(), 2);

  // Index -1 means no selection, and it must uncheck the button without a Click.
  group.SetItemIndex(-1);
  QCOMPARE(group.ItemIndex(), -1);
  QVERIFY(!group.Item(2)->isChecked());
  QCOMPARE(clicks.count(), 2);

  clickItem(0);
  QCOMPARE(group.ItemIndex(), 0);
  QCOMPARE(clicks.count(), 3);

  // Three items allow indexes up to 2. A refused index keeps the current selection.
  QVERIFY_THROWS_EXCEPTION(TrimdeckError, group.SetItemIndex(3));
  QCOMPARE(group.ItemIndex(), 0);

  // New items replace the old buttons and drop the selection.
  group.SetItems({QStringLiteral("A"), QStringLiteral("B")});
  QCOMPARE(group.ItemIndex(), -1);
  QCOMPARE(group.findChildren<QRadioButton*>().size(), 2);
}

void TestWidgets::radioItemNames() {
  TRadioGroup group;
  group.setObjectName(QStringLiteral("rateGroup"));
  group.SetItems({QStringLiteral("1 Hz"), QStringLiteral("5 Hz"), QStringLiteral("10 Hz")});
  QCOMPARE(group.findChild<QRadioButton*>(QStringLiteral("rateGroupItem2")), group.Item(2));

  // Renaming the group must rename existing buttons too.
  group.setObjectName(QStringLiteral("modeGroup"));
  QCOMPARE(group.findChild<QRadioButton*>(QStringLiteral("modeGroupItem0")), group.Item(0));
  QCOMPARE(group.findChild<QRadioButton*>(QStringLiteral("rateGroupItem0")), nullptr);
  QCOMPARE(group.Item(1)->text(), QStringLiteral("5 Hz"));
}
