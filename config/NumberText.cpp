/*
 * Converts between whole tenths and text using only integers and digit strings, so no binary
 * rounding can creep in. T makes one left-to-right pass with a single index, gathers the mantissa
 * digits, and only then applies the decimal scaling; a malformed text leaves through fail as an
 * exception. FixedTenths and T both ask the default locale for the separator, so a text reads back
 * only under the separator it was written with.
 */
#include "config/NumberText.h"

#include <QLocale>
#include <climits>
#include <cstdlib>

#include "platform/Error.h"

namespace NumberText {

namespace {

// ASCII digits only: T subtracts '0' from the code, which would give nonsense for digits of other
// scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

[[noreturn]] void fail(const QString& text) {
  throw TrimdeckError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

// Exponents are capped far beyond anything that leaves a result inside the
// int range, so the exponent arithmetic below never overflows.
constexpr long long kExponentCap = 1000000;

}  // namespace

QString FixedTenths(int tenths, int decimals) {
  // Magnitude in a wider type: -INT_MIN does not fit an int.
  const long long magnitude = std::llabs(static_cast<long long>(tenths));
  QString s;
  // The sign is written apart because -5 tenths has the whole part 0, which would lose it: -5 with
  // 2 decimals gives "-0.50".
  if (tenths < 0) s += QLatin1Char('-');
  s += QString::number(magnitude / 10);
  s += QLocale().decimalPoint();
  s += QString::number(magnitude % 10);
  for (int i = 1; i < decimals; ++i) s += QLatin1Char('0');
  return s;
}

bool IsWholeNumber(const QString& text) {
  const int start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
  // Rejects both an empty text and a lone minus.
  if (text.size() == start) return false;
  for (int i = start; i < text.size(); ++i)
    if (!isDigit(text.at(i))) return false;
  return true;
}

QString KeptValue(const QString& field, const QString& typed, bool isNumber, const QString& lo, const QString& hi,
                  const QString& kept, bool stored) {
  // One arg call fills all places together, so a "%3" inside the typed text is not substituted
  // again.
  if (isNumber)
    return QStringLiteral("%1: %2 is outside %3..%4, %5 %6")
        .arg(field, typed, lo, hi, kept, stored ? QStringLiteral("stored") : QStringLiteral("kept"));
  return QStringLiteral("%1: \"%2\" is not a number, %3 kept").arg(field, typed, kept);
}

QString BatteryVoltage(std::uint8_t v) {
  return QString::number(v / 10) + QLatin1Char('.') + QString::number(v % 10);
}

int T(const QString& text) {
  const QString separator = QLocale().decimalPoint();
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n && text.at(i) == QLatin1Char(' ')) ++i;

  bool negative = false;
  if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }

  // The significant digits of the mantissa, integer and fraction part in one
  // string, and how many of them follow the separator.
  QString digits;
  long long fractionDigits = 0;
  bool sawDigit = false;
  while (i < n && isDigit(text.at(i))) {
    digits += text.at(i++);
    sawDigit = true;
  }
  bool sawSeparator = false;
  if (!separator.isEmpty() && QStringView(text).mid(i).startsWith(separator)) {
    sawSeparator = true;
    i += separator.size();
    while (i < n && isDigit(text.at(i))) {
      digits += text.at(i++);
      ++fractionDigits;
      sawDigit = true;
    }
  }
  // A separator without digits passes and ends up as 0.
  if (!sawDigit && !sawSeparator) fail(text);

  long long exponent = 0;
  if (i < n && (text.at(i) == QLatin1Char('E') || text.at(i) == QLatin1Char('e'))) {
    ++i;
    bool expNegative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
      expNegative = text.at(i) == QLatin1Char('-');
      ++i;
    }
    if (i >= n || !isDigit(text.at(i))) fail(text);
    while (i < n && isDigit(text.at(i))) {
      // Past the cap further digits are still consumed, just not added.
      if (exponent < kExponentCap) exponent = exponent * 10 + (text.at(i).unicode() - '0');
      ++i;
    }
    if (expNegative) exponent = -exponent;
  }

  while (i < n && text.at(i) == QLatin1Char(' ')) ++i;
  if (i != n) fail(text);

  // value * 10 = digits * 10^shift
  const long long shift = exponent - fractionDigits + 1;
  qsizetype first = 0;
  while (first < digits.size() && digits.at(first) == QLatin1Char('0')) ++first;
  const long long significant = digits.size() - first;
  const long long integerDigits = significant + shift;   // digits left of the point after scaling
  // Tested before saturation, so a zero mantissa gives 0 whatever its exponent.
  if (significant == 0 || integerDigits <= 0) return 0;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  // Leading zeros are already skipped, so eleven digits surely exceed an int; this also bounds the
  // loop below.
  if (integerDigits > 10) return negative ? INT_MIN : INT_MAX;

  long long value = 0;
  for (long long k = 0; k < integerDigits; ++k) {
    // Missing places count as zero: "3" becomes 30.
    const int d = k < significant ? digits.at(first + qsizetype(k)).unicode() - '0' : 0;
    value = value * 10 + d;   // at most 10 digits: fits easily
  }
  if (value > limit) value = limit;
  return static_cast<int>(negative ? -value : value);
}

}  // namespace NumberText
