#pragma once
// Number texts of the misc page and their parse. Values with decimals are
// carried as whole tenths; every text is built from integers and parsed on its
// digit string, so a text the page shows always reads back as the tenths it
// came from.

#include <QString>
#include <cstdint>

namespace NumberText {

// tenths / 10 with `decimals` (>= 1) decimals in the decimal separator of the
// default locale: at least one digit before the separator, a leading minus
// for negative values. FixedTenths(15, 2) is "1.50", FixedTenths(5, 1) "0.5".
QString FixedTenths(int tenths, int decimals);

// The magnetic declination text: 2 decimals.
inline QString Declination(int tenths) { return FixedTenths(tenths, 2); }
// A battery threshold text: 1 decimal.
inline QString Threshold(int tenths) { return FixedTenths(tenths, 1); }

// The battery voltage of the analog reply: v div 10, ".", v mod 10, the same
// in every locale.
QString BatteryVoltage(std::uint8_t v);

// An optional '-' and one or more ASCII digits, whatever their count.
bool IsWholeNumber(const QString& text);

// The status text for a field left with a value it does not take, the
// values as the field shows them: "S2 Max: 3000 is outside 400..2600, 2000
// kept". A text that is no number at all is quoted: "S2 Max: "abc" is not a
// number, 2000 kept". `stored`: the field takes the range's end itself, so
// that is what now stands: "Warning 1: 30.0 is outside 0.0..25.5, 25.5 stored".
QString KeptValue(const QString& field, const QString& typed, bool isNumber, const QString& lo, const QString& hi,
                  const QString& kept, bool stored = false);

// T(text): the decimal number in text, times 10, truncated toward zero.
// Accepts blanks around, an optional sign, digits, optionally the default
// locale's decimal separator and digits, optionally an exponent ("E"/"e",
// optional sign, digits); at least one digit or the separator. Results beyond
// the int range saturate. Throws TrimdeckError
// "'<text>' is not a valid floating point value" for anything else.
int T(const QString& text);

}  // namespace NumberText
