#include "proto/MiscImage.h"

#include "proto/LittleEndian.h"

namespace proto {

using enum MiscField;
using enum MiscControl;

const std::array<MiscFieldInfo, kMiscFieldCount> kMiscFields = {{
    {PowerTrigger, "PowerTrigger", 0, 2, false, 1, "", "PowerTrigger", Edit, 30, 33, true, 0, 32767},
    {MinThrottle, "MinThrottle", 2, 2, false, 1, "", "Min Throttle", Edit, 31, 34, true, 1000, 1600},
    {DeviceMaxThrottle, "DeviceMaxThrottle", 4, 2, true, 1, "", "Max Throttle", Edit, 25, 0, false, 0, 0},
    {RthAltitude, "RthAltitude", 6, 2, false, 1, "", "F/S RTH Altitude", Edit, 26, 41, true, 0, 100},
    {FailsafeThrottle, "FailsafeThrottle", 8, 2, false, 1, "", "Failsafe Throttle", Edit, 27, 40, true, 1000, 1800},
    {ArmedCount, "ArmedCount", 10, 2, false, 1, "", "Armed Count", Edit, 28, 0, false, 0, 0},
    {LifeTime, "LifeTime", 12, 4, false, 1, "", "LifeTime", Edit, 29, 0, false, 0, 0},
    {MagDeclination, "MagDeclination", 16, 2, true, 10, "deg", "Mag Declination", MaskEdit, 6, 35, false, -360, 360},
    {BatteryScale, "BatteryScale", 18, 1, false, 1, "", "Scale", MaskEdit, 1, 36, true, 0, 255},
    {BatteryWarning1, "BatteryWarning1", 19, 1, false, 10, "V", "Warning 1", MaskEdit, 2, 37, false, 0, 255},
    {BatteryWarning2, "BatteryWarning2", 20, 1, false, 10, "V", "Warning 2", MaskEdit, 3, 38, false, 0, 255},
    {BatteryCritical, "BatteryCritical", 21, 1, false, 10, "V", "Crit. Alarm", MaskEdit, 4, 39, false, 0, 255},
}};

const MiscFieldInfo& miscField(MiscField field) { return kMiscFields[static_cast<std::size_t>(field)]; }

std::int64_t getMiscField(const std::uint8_t* image, MiscField field) {
  const MiscFieldInfo& f = miscField(field);
  const std::uint8_t* p = image + f.offset;
  switch (f.width) {
    case 1: return f.isSigned ? std::int64_t(std::int8_t(p[0])) : std::int64_t(p[0]);
    case 2: return f.isSigned ? std::int64_t(readS16(p)) : std::int64_t(readU16(p));
    default: return f.isSigned ? std::int64_t(std::int32_t(readU32(p))) : std::int64_t(readU32(p));
  }
}

void setMiscField(std::uint8_t* image, MiscField field, std::int64_t value) {
  const MiscFieldInfo& f = miscField(field);
  std::uint8_t* p = image + f.offset;
  const auto bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  switch (f.width) {
    case 1: p[0] = static_cast<std::uint8_t>(bits & 0xFF); break;
    case 2: writeU16(p, bits); break;
    default: writeU32(p, bits); break;
  }
}

}  // namespace proto
