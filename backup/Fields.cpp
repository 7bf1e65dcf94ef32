/*
 * Builds the table of fields that a backup holds and moves single values between a profile's raw
 * images and numbers or text. MakeFields runs once, on the first call of Fields(), and gives each
 * field its name, its stored range and the range of the window's spin. Get and Set work in stored
 * units, while FileText, Text and RangeText turn those units into what a file or a person reads.
 * The order of the table is the order in the written file, so changing it changes the files.
 */
#include "backup/Fields.h"

#include "config/MiscRows.h"
#include "config/NumberText.h"
#include "proto/ServoRecord.h"

namespace backup {
namespace {

// The sign is written apart from the digits because -5 / 10 is 0 and would lose it: -5 becomes
// -0.5 and -105 becomes -10.5.
QString Tenths(long long tenths) {
  const long long a = tenths < 0 ? -tenths : tenths;
  return QStringLiteral("%1%2.%3").arg(tenths < 0 ? QStringLiteral("-") : QString()).arg(a / 10).arg(a % 10);
}

std::vector<Field> MakeFields() {
  std::vector<Field> fields;
  struct ServoMember {
    Field::Member member;
    const char* key;
  };
  // Keys as they stand in the file, in the order they are written. Renaming one makes existing
  // files unreadable, as the reader refuses unknown and missing keys.
  constexpr ServoMember kMembers[] = {
      {Field::Member::Min, "Min"}, {Field::Member::Max, "Max"},
      {Field::Member::Middle, "Midpoint"}, {Field::Member::Rate, "Rate"}};
  for (int i = 0; i < kServoCount; ++i) {
    const ServoSpinRanges& spin = kServoSpinRanges[i];
    for (const ServoMember& m : kMembers) {
      Field f;
      f.servo = i;
      f.member = m.member;
      f.group = QStringLiteral("S%1").arg(i + 1);
      f.key = QLatin1String(m.key);
      f.caption = f.group + QLatin1Char(' ') + f.key;
      f.hasSpin = true;
      switch (m.member) {
        case Field::Member::Min:
        case Field::Member::Max:
          f.storedMin = -32768, f.storedMax = 32767;
          f.spinMin = spin.pulseLo, f.spinMax = spin.pulseHi;
          break;
        case Field::Member::Middle:
          f.kind = Field::Kind::Midpoint;
          f.storedMin = -32768, f.storedMax = 32767;
          f.spinMin = spin.midLo, f.spinMax = spin.midHi;
          break;
        case Field::Member::Rate:
          // One byte, shown by the Rate spin as a signed number.
          f.storedMin = -128, f.storedMax = 127;
          f.spinMin = spin.rateLo, f.spinMax = spin.rateHi;
          break;
      }
      fields.push_back(f);
    }
  }
  // The wire facts from the core; caption, unit and the spin's range as the
  // window's page has them, so a file names and bounds a field as the window does.
  for (const proto::MiscFieldInfo& info : proto::kMiscFields) {
    const MiscRow& row = miscRow(info.field);
    Field f;
    f.misc = info.field;
    f.kind = info.scale == 10 ? Field::Kind::Tenths : Field::Kind::Whole;
    f.key = QLatin1String(info.name);
    f.caption = QLatin1String(row.caption);
    f.unit = QLatin1String(row.unit);
    f.decimals = row.decimals;
    // The limits follow from the width on the wire: one byte holds -128 .. 127 signed or 0 .. 255
    // unsigned. The shifts use 1LL so that a four-byte field does not overflow an int.
    const int bits = 8 * info.width;
    f.storedMin = info.isSigned ? -(1LL << (bits - 1)) : 0;
    f.storedMax = info.isSigned ? (1LL << (bits - 1)) - 1 : (1LL << bits) - 1;
    f.hasSpin = row.spin != 0;
    // A field without a spin cannot be edited in the window, and the backup reader lets a file
    // leave it out.
    f.readOnly = !f.hasSpin;
    f.spinMin = row.spinMin, f.spinMax = row.spinMax;
    fields.push_back(f);
  }
  return fields;
}

}  // namespace

// The table lives until the program ends, so references and pointers to its fields stay valid.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = MakeFields();
  return fields;
}

long long Field::Get(const ProfileImages& images) const {
  // A negative servo marks a misc field; otherwise it is the index of the servo record.
  if (servo < 0) return proto::getMiscField(images.misc.data(), misc);
  const ServoRecord r = UnpackServoRecord(images.servo.data(), servo);
  switch (member) {
    case Member::Min: return r.Min;
    case Member::Max: return r.Max;
    case Member::Middle: return r.Middle;
    // The record holds the rate as an unsigned byte, so it is read as signed here: 236 gives -20.
    case Member::Rate: return static_cast<std::int8_t>(r.Rate);
  }
  return 0;
}

// Does not check the range: a value too wide for the member is cut to its low bits. Callers check
// against storedMin and storedMax first, as the backup reader does.
void Field::Set(ProfileImages& images, long long value) const {
  if (servo < 0) {
    proto::setMiscField(images.misc.data(), misc, value);
    return;
  }
  // The whole record is unpacked, changed in one member and packed again, so the servo's other
  // members keep their values.
  ServoRecord r = UnpackServoRecord(images.servo.data(), servo);
  const auto v16 = static_cast<std::int16_t>(value);
  switch (member) {
    case Member::Min: r.Min = v16; break;
    case Member::Max: r.Max = v16; break;
    case Member::Middle: r.Middle = v16; break;
    case Member::Rate: r.Rate = static_cast<std::uint8_t>(value); break;
  }
  PackServoRecord(images.servo.data(), servo, r);
}

QString Field::FileText(long long value) const {
  switch (kind) {
    case Kind::Tenths: return Tenths(value);
    case Kind::Midpoint:
      // Only the sources the combo names as they are; a negative source
      // (which the combo also shows as a channel) stays a number, so that
      // it is restored as the controller holds it.
      if (value >= 0 && value < kMidpointFirstValue) return QLatin1String(kMidpointItemNames[MidpointItem(int(value))]);
      return QString::number(value);
    case Kind::Whole: break;
  }
  return QString::number(value);
}

QString Field::Text(long long value) const {
  QString text = kind == Kind::Tenths ? NumberText::FixedTenths(int(value), decimals) : FileText(value);
  if (!unit.isEmpty()) text += QLatin1Char(' ') + unit;
  return text;
}

// Takes the bounds in stored units, so it serves for the stored range and the spin's range alike.
QString Field::RangeText(long long lo, long long hi) const {
  if (kind == Kind::Tenths) return Tenths(lo) + QStringLiteral(" .. ") + Tenths(hi);
  return QStringLiteral("%1 .. %2").arg(lo).arg(hi);
}

}  // namespace backup
