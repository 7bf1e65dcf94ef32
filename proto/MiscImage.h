#pragma once
// The misc configuration image: 22 bytes, received with cmdMiscConf and sent
// unchanged in layout with cmdSetMiscConf and cmdSetMiscConfB. Multi-byte
// fields are little-endian.
//
//   0-1  PowerTrigger       uint16
//   2-3  MinThrottle        uint16
//   4-5  DeviceMaxThrottle  int16   (read-only)
//   6-7  RthAltitude        uint16
//   8-9  FailsafeThrottle   uint16
//   10-11 ArmedCount        uint16  (read-only)
//   12-15 LifeTime          uint32  (read-only)
//   16-17 MagDeclination    int16, tenths of a degree
//   18   BatteryScale       uint8
//   19   BatteryWarning1    uint8, tenths of a volt
//   20   BatteryWarning2    uint8, tenths of a volt
//   21   BatteryCritical    uint8, tenths of a volt

#include <array>
#include <cstddef>
#include <cstdint>

#include "proto/Protocol.h"

namespace proto {

enum class MiscField : int {
  PowerTrigger,
  MinThrottle,
  DeviceMaxThrottle,
  RthAltitude,
  FailsafeThrottle,
  ArmedCount,
  LifeTime,
  MagDeclination,
  BatteryScale,
  BatteryWarning1,
  BatteryWarning2,
  BatteryCritical,
};
inline constexpr int kMiscFieldCount = 12;

// A field's place on the wire. How the window shows and edits it is the
// page's (config/MiscRows.h): the core knows bytes, not captions or ranges.
struct MiscFieldInfo {
  MiscField field;
  const char* name;      // "PowerTrigger", the field's name
  int offset;            // first byte in the image
  int width;             // 1, 2 or 4 bytes
  bool isSigned;         // the bytes are a two's-complement number
  int scale;             // 1, or 10 for values carried as tenths
};

// Every field, in the order of the image.
inline constexpr std::array<MiscFieldInfo, kMiscFieldCount> kMiscFields = {{
    {MiscField::PowerTrigger, "PowerTrigger", 0, 2, false, 1},
    {MiscField::MinThrottle, "MinThrottle", 2, 2, false, 1},
    {MiscField::DeviceMaxThrottle, "DeviceMaxThrottle", 4, 2, true, 1},
    {MiscField::RthAltitude, "RthAltitude", 6, 2, false, 1},
    {MiscField::FailsafeThrottle, "FailsafeThrottle", 8, 2, false, 1},
    {MiscField::ArmedCount, "ArmedCount", 10, 2, false, 1},
    {MiscField::LifeTime, "LifeTime", 12, 4, false, 1},
    {MiscField::MagDeclination, "MagDeclination", 16, 2, true, 10},
    {MiscField::BatteryScale, "BatteryScale", 18, 1, false, 1},
    {MiscField::BatteryWarning1, "BatteryWarning1", 19, 1, false, 10},
    {MiscField::BatteryWarning2, "BatteryWarning2", 20, 1, false, 10},
    {MiscField::BatteryCritical, "BatteryCritical", 21, 1, false, 10},
}};

const MiscFieldInfo& miscField(MiscField field);

// The field's value, read with its width and signedness.
std::int64_t getMiscField(const std::uint8_t* image, MiscField field);
// Stores the low `width` bytes of `value` (a negative value as its two's
// complement), whatever the field's signedness.
void setMiscField(std::uint8_t* image, MiscField field, std::int64_t value);

using MiscImage = std::array<std::uint8_t, kMiscConfSize>;

}  // namespace proto
