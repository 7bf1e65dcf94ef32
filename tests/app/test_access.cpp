// What a screen reader finds in the window: every control that takes the
// focus has a name of its own, fields say their range and unit, and so do
// their tooltips.

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/Unit1.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/TrackBar.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

namespace {

// A control of the window as the accessibility tree shows it.
struct Control {
  QString where;   // the widget's name, with the item's name for an item of one ("TabControl1Tabs/Misc Setup")
  QString name;
  QString description;
  bool focusable;
};

// Every interface under the window that belongs to it (a drop-down list is a
// window of its own, opened on demand). A control whose accessible focus goes
// to a child is heard as that child: the tab bar as its tab, an editable combo
// box as its text field (which is why the combo box itself, on Linux, is
// named by the text it holds).
void walk(QAccessibleInterface* i, const QWidget* window, const QString& owner, QList<Control>& out) {
  auto* w = qobject_cast<QWidget*>(i->object());
  if (w && w->window() != window) return;
  const QString where = w ? w->objectName() : owner + QLatin1Char('/') + i->text(QAccessible::Name);
  QAccessibleInterface* focusChild = i->focusChild();
  const bool heardAsChild = focusChild && focusChild != i;
  const bool comboField = w && qobject_cast<QComboBox*>(w->parentWidget()) && w->focusProxy() == w->parentWidget();
  const bool stop = (i->state().focusable || comboField) && !heardAsChild && !(w && w->isHidden());
  out << Control{where, i->text(QAccessible::Name), i->text(QAccessible::Description), stop};
  for (int c = 0; c < i->childCount(); ++c)
    if (QAccessibleInterface* child = i->child(c)) walk(child, window, w ? where : owner, out);
}

QList<Control> controls(TForm1& f) {
  QList<Control> out;
  walk(QAccessible::queryAccessibleInterface(&f), &f, QString(), out);
  return out;
}

}  // namespace

class TestAccess : public TestSuite {
  Q_OBJECT
 private slots:
  // Every focusable control, on every page, has a name, and no two share one.
  void everyFocusableControlHasItsOwnName() {
    TestEnv env;
    TForm1 f;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    for (QFrame* p : {f.Panel1, f.Panel2, f.Panel3}) p->show();
    QStringList unnamed, twice;
    QHash<QString, QString> seen;   // name: where
    int focusable = 0;
    for (const Control& c : controls(f)) {
      if (!c.focusable) continue;
      ++focusable;
      if (c.name.trimmed().isEmpty()) unnamed << c.where;
      else if (seen.contains(c.name)) twice << QStringLiteral("%1 (%2, %3)").arg(c.name, seen[c.name], c.where);
      else seen.insert(c.name, c.where);
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("unnamed: ") + unnamed.join(QStringLiteral(", "))));
    QVERIFY2(twice.isEmpty(), qPrintable(QStringLiteral("named twice: ") + twice.join(QStringLiteral(", "))));
    // The walk reached the pages: 8 rows of 5 or 6 stops, 14 misc fields,
    // the motor test's 3, the tabs and the right column.
    QVERIFY2(focusable >= 45 + 14 + 3 + 3 + 8, qPrintable(QString::number(focusable)));
  }

  void namesAndDescriptions_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");   // a part of it
    QTest::newRow("servo Max") << "Edit5" << "S2 Max" << "400..2600 \u00B5s";
    QTest::newRow("S4 Min") << "Edit10" << "S4 Min" << "1020..2000 \u00B5s";
    QTest::newRow("S3 midpoint's field") << "ComboBox4/" << "S3 Midpoint" << "CamTrig Interval in msec. 500..30000";
    QTest::newRow("S5 midpoint's field") << "ComboBox6/" << "S5 Midpoint" << "400..2600 \u00B5s";
    QTest::newRow("S3 rate") << "Edit9" << "S3 Rate" << "0..1";
    QTest::newRow("S1 reverse") << "CheckBox1" << "S1 Revers" << "negative";
    QTest::newRow("S8 flag bit 1") << "CheckBox16" << "S8 Revers bit 1" << "adds 2";
    QTest::newRow("threshold") << "MaskEdit2" << "Warning 1 (V)" << "0.0..25.5 V";
    QTest::newRow("declination") << "MaskEdit6" << "Mag Declination" << "-36.00..36.00 degrees";
    QTest::newRow("min throttle") << "Edit31" << "Min Throttle" << "1000..1600 \u00B5s";
    QTest::newRow("lifetime") << "Edit29" << "LifeTime" << "Read only, 0..4294967295";
    QTest::newRow("battery") << "Edit37" << "Battery voltage (V)" << "0.0..25.5 V";
    QTest::newRow("motor row") << "MotorBar3" << "Motor 3 output" << "";
    QTest::newRow("rc row") << "RcBar4" << "Throttle input" << "";
    QTest::newRow("motor test") << "ComboBox10" << "Motor to test" << "Motor 1..8";
    QTest::newRow("motor test speed") << "TrackBar1" << "Motor test speed" << "1000..2000 \u00B5s";
    QTest::newRow("tabs, heard as the current tab") << "TabControl1Tabs" << "Servo Setup" << "";
    QTest::newRow("a tab") << "TabControl1Tabs/I/O Monitor" << "I/O Monitor" << "";
    QTest::newRow("baud rate") << "ComboBox1/" << "Baud Rate" << "9600..115200 baud";
    QTest::newRow("read") << "Button2" << "Read Config" << "";
    QTest::newRow("profile") << "RadioGroup1Item1" << "Profile 2" << "profile 2";
  }
  void namesAndDescriptions() {
    QFETCH(QString, where);
    QFETCH(QString, name);
    QFETCH(QString, description);
    TestEnv env;
    TForm1 f;
    QStringList found;
    for (const Control& c : controls(f)) {
      // "ComboBox6/": the text field of the combo box, where its focus goes.
      const bool match = where.endsWith(QLatin1Char('/')) ? c.where.isEmpty() && c.name == name : c.where == where;
      if (!match) continue;
      found << c.where;
      QCOMPARE(c.name, name);
      QVERIFY2(c.description.contains(description), qPrintable(c.description));
    }
    QVERIFY2(!found.isEmpty(), qPrintable(where));
  }

  // A tooltip on every field of the two configuration pages and the motor
  // test gives its range.
  void everyFieldsTooltipGivesItsRange() {
    TestEnv env;
    TForm1 f;
    QStringList without;
    QList<QWidget*> fields;
    for (QFrame* page : {f.Panel1, f.Panel2}) {
      for (QLineEdit* e : page->findChildren<QLineEdit*>()) fields << e;
      for (QComboBox* c : page->findChildren<QComboBox*>()) fields << c;
    }
    fields << f.ComboBox[10] << f.TrackBar1;
    for (QWidget* w : fields)
      if (!w->toolTip().contains(QLatin1String(".."))) without << QStringLiteral("%1 \"%2\"").arg(w->objectName(), w->toolTip());
    QVERIFY2(without.isEmpty(), qPrintable(without.join(QLatin1Char('\n'))));
    QVERIFY(fields.size() >= 24 + 8 + 14);
  }

  // The "Revers" boxes say what they do: the sign of S1's and S2's rate, S3's
  // one flag, the two flags of S4 to S8.
  void reversBoxesSayWhatTheyDo_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("says");
    QTest::newRow("S1") << 1 << "ticked makes its rate negative";
    QTest::newRow("S2") << 3 << "Reverses S2";
    QTest::newRow("S3") << 5 << "ticked sets its rate to 1, clear to 0";
    QTest::newRow("S4 left") << 7 << "bit 0: ticked adds 1";
    QTest::newRow("S4 right") << 8 << "bit 1: ticked adds 2";
    QTest::newRow("S8 left") << 15 << "S8's flag in bit 0";
  }
  void reversBoxesSayWhatTheyDo() {
    QFETCH(int, box);
    QFETCH(QString, says);
    TestEnv env;
    TForm1 f;
    QVERIFY2(f.CheckBox[box]->toolTip().contains(says), qPrintable(f.CheckBox[box]->toolTip()));
    QCOMPARE(f.CheckBox[box]->accessibleDescription(), f.CheckBox[box]->toolTip());
    const QString column = f.Label[6]->toolTip();
    QVERIFY2(column.contains(QLatin1String("S1, S2: reverse")) && column.contains(QLatin1String("S4-S8: two flags")),
             qPrintable(column));
  }
};

TRIMDECK_TEST_MAIN(TestAccess)
#include "test_access.moc"
