// The misc page's number texts and the decimal parse, without a window.

#include <QLocale>
#include <QTest>
#include <climits>
#include <optional>

#include "config/NumberText.h"
#include "platform/Error.h"
#include "tests/fixtures/LocaleScope.h"

// Checks the conversion between whole tenths and decimal text in both directions, using tables of
// inputs and expected results. Each _data slot fills the rows that the slot of the same name
// fetches by column name, so names and types must agree in both. Rows flagged comma replace the
// process-wide default locale before converting, and the per-row setup puts a point locale back.
// The final slot feeds formatted texts into the parser, tying the two directions together.
class TestNumberText : public QObject {
  Q_OBJECT

  std::optional<LocaleScope> m_locale;   // a point locale unless a test says otherwise

 private slots:
  // Qt Test runs this before every data row, not once per slot, so a comma locale set by one row
  // does not reach the next.
  void init() { m_locale.emplace(LocaleScope::Point()); }
  void cleanup() { m_locale.reset(); }

  void fixedTenths_data() {
    QTest::addColumn<int>("tenths");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("comma");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.50") << 15 << 2 << false << "1.50";
    QTest::newRow("-36.00") << -360 << 2 << false << "-36.00";
    QTest::newRow("0.00") << 0 << 2 << false << "0.00";
    // Integer division gives -5 / 10 = 0, which has no sign, so the minus cannot come from the
    // whole part.
    QTest::newRow("-0.50 keeps its minus") << -5 << 2 << false << "-0.50";
    QTest::newRow("12.6") << 126 << 1 << false << "12.6";
    QTest::newRow("0.5") << 5 << 1 << false << "0.5";
    QTest::newRow("0.0") << 0 << 1 << false << "0.0";
    QTest::newRow("25.5") << 255 << 1 << false << "25.5";
    // Negating INT_MIN overflows an int, so the digits cannot be obtained by flipping the sign in
    // that type.
    QTest::newRow("int minimum") << INT_MIN << 1 << false << "-214748364.8";
    QTest::newRow("comma -1,00") << -10 << 2 << true << "-1,00";
    QTest::newRow("comma 12,6") << 126 << 1 << true << "12,6";
  }
  void fixedTenths() {
    QFETCH(int, tenths);
    QFETCH(int, decimals);
    QFETCH(bool, comma);
    QFETCH(QString, text);
    if (comma) QLocale::setDefault(LocaleScope::Comma());
    QCOMPARE(NumberText::FixedTenths(tenths, decimals), text);
  }

  // The comma pass comes second because nothing inside the loop switches the locale back. Its
  // expected texts still have a point.
  void batteryVoltage_ignoresLocale() {
    for (bool comma : {false, true}) {
      if (comma) QLocale::setDefault(LocaleScope::Comma());
      QCOMPARE(NumberText::BatteryVoltage(126), QStringLiteral("12.6"));
      QCOMPARE(NumberText::BatteryVoltage(7), QStringLiteral("0.7"));
      QCOMPARE(NumberText::BatteryVoltage(0), QStringLiteral("0.0"));
      QCOMPARE(NumberText::BatteryVoltage(255), QStringLiteral("25.5"));
    }
  }

  void parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("comma");
    QTest::addColumn<int>("tenths");
    // A lone separator among blanks counts as zero, whereas blanks without one are rejected in
    // parseFailure.
    QTest::newRow("blank threshold field") << "  . " << false << 0;
    QTest::newRow("plain") << "12.6" << false << 126;
    QTest::newRow("negative") << "-1.00" << false << -10;
    QTest::newRow("plus sign") << "+2.5" << false << 25;
    QTest::newRow("blanks around") << "  7  " << false << 70;
    QTest::newRow("no integer digits") << ".5" << false << 5;
    QTest::newRow("no fraction digits") << "5." << false << 50;
    QTest::newRow("leading zeros") << "000012.30" << false << 123;
    QTest::newRow("truncates toward zero, positive") << "0.99" << false << 9;
    // -0.19 is -1.9 tenths, which gives -1; rounding down would give -2.
    QTest::newRow("truncates toward zero, negative") << "-0.19" << false << -1;
    QTest::newRow("negative below one tenth") << "-0.09" << false << 0;
    QTest::newRow("exponent") << "1e1" << false << 100;
    // The exponent applies before the cut to tenths: 2.55 becomes 25.5, then 255. Cutting first
    // would leave 25 tenths and end at 250.
    QTest::newRow("exponent with sign") << "2.55E+1" << false << 255;
    QTest::newRow("negative exponent") << "1e-1" << false << 1;
    QTest::newRow("negative exponent below a tenth") << "1e-2" << false << 0;
    QTest::newRow("separator and exponent only") << ".e5" << false << 0;
    QTest::newRow("int maximum") << "214748364.7" << false << INT_MAX;
    QTest::newRow("int minimum") << "-214748364.8" << false << INT_MIN;
    QTest::newRow("saturates above") << "214748364.8" << false << INT_MAX;
    QTest::newRow("saturates below") << "-214748364.9" << false << INT_MIN;
    QTest::newRow("many digits") << "123456789012345678901234567890" << false << INT_MAX;
    // The exponent itself exceeds an int, so it must saturate too instead of wrapping to a small
    // or negative power.
    QTest::newRow("huge exponent") << "1e99999999999999999999" << false << INT_MAX;
    QTest::newRow("huge exponent, negative") << "-3e400" << false << INT_MIN;
    // A zero mantissa stays zero whatever the exponent, so a large exponent alone must not trigger
    // saturation.
    QTest::newRow("huge exponent on zero") << "0.000e99999999999" << false << 0;
    QTest::newRow("huge negative exponent") << "9e-99999999999" << false << 0;
    // The only nonzero digit is far behind the point, yet the exponent brings it back to 1.0, so
    // distant fraction digits cannot be dropped early.
    QTest::newRow("long fraction scaled back") << "0.0000000000000000000001e22" << false << 10;
    QTest::newRow("comma separator") << "12,6" << true << 126;
    QTest::newRow("comma, negative") << "-36,00" << true << -360;
  }
  void parse() {
    QFETCH(QString, text);
    QFETCH(bool, comma);
    QFETCH(int, tenths);
    if (comma) QLocale::setDefault(LocaleScope::Comma());
    QCOMPARE(NumberText::T(text), tenths);
  }

  void parseFailure_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("comma");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blanks only") << "   " << false;
    QTest::newRow("blank inside") << "1 0.0" << false;
    QTest::newRow("blank after sign") << "- 5" << false;
    QTest::newRow("two separators") << "1.2.3" << false;
    QTest::newRow("sign only") << "-" << false;
    QTest::newRow("two signs") << "+-1" << false;
    QTest::newRow("exponent without mantissa") << "e5" << false;
    QTest::newRow("exponent without digits") << "1e" << false;
    QTest::newRow("exponent sign without digits") << "1e+" << false;
    QTest::newRow("trailing letter") << "1.5x" << false;
    QTest::newRow("hex") << "0x10" << false;
    // These are Arabic-Indic digits, which Unicode classes as decimal digits; the parser takes
    // only ASCII ones.
    QTest::newRow("other digits") << QString::fromUtf8("\u0661\u0662") << false;
    QTest::newRow("comma in a point locale") << "1,5" << false;
    QTest::newRow("point in a comma locale") << "12.6" << true;
  }
  void parseFailure() {
    QFETCH(QString, text);
    QFETCH(bool, comma);
    if (comma) QLocale::setDefault(LocaleScope::Comma());
    try {
      NumberText::T(text);
      // Reached only when the parse did not throw; QFAIL records the failure and returns from the
      // slot.
      QFAIL("accepted");
    } catch (const TrimdeckError& e) {
      // The message quotes the input unchanged, including its blanks.
      QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
  }

  // Every text the page shows reads back as the tenths it was made from.
  void roundTrip_data() {
    QTest::addColumn<bool>("comma");
    QTest::newRow("point") << false;
    QTest::newRow("comma") << true;
  }
  void roundTrip() {
    QFETCH(bool, comma);
    if (comma) QLocale::setDefault(LocaleScope::Comma());
    // Covers every value an unsigned byte can hold.
    for (int v = 0; v <= 255; ++v) QCOMPARE(NumberText::T(NumberText::Threshold(v)), v);
    // Crosses zero, so -9 to -1 show that a minus before a zero whole part survives both
    // directions.
    for (int v = -360; v <= 360; ++v) QCOMPARE(NumberText::T(NumberText::Declination(v)), v);
  }
};

QTEST_GUILESS_MAIN(TestNumberText)
#include "test_numbertext.moc"
