#pragma once
// The servo configuration image: eight 7-byte records, record i at offset 7*i.
//   0-1 Min     signed 16-bit, low byte first
//   2-3 Max     signed 16-bit
//   4-5 Middle  signed 16-bit: 0..11 an input channel, 12 and above a value
//   6   Rate    one byte (signed rate for S1/S2, flags for S3..S8)

#include <cstdint>

#include "proto/Protocol.h"

struct ServoRecord {
  std::int16_t Min = 0;
  std::int16_t Max = 0;
  std::int16_t Middle = 0;
  std::uint8_t Rate = 0;
};

inline constexpr int kServoCount = 8;
inline constexpr int kServoRecordSize = 7;

ServoRecord UnpackServoRecord(const std::uint8_t* image, int index);
void PackServoRecord(std::uint8_t* image, int index, const ServoRecord& record);

// The midpoint combo lists the input channels AUX1..AUX8 (sources 4..11) as
// items 0..7, then ROLL, PITCH, YAW, THRO (sources 0..3) as items 8..11.
// Sources of 12 and above are values, named by no item.
inline constexpr int kMidpointFirstValue = 12;
inline constexpr int kMidpointItemCount = 12;

// The item naming a midpoint source, or -1 when none does. The controller may
// send negative sources: -8..-1 fall on items 0..7 the way it counts them.
int MidpointItem(int middle);
// The midpoint source an item names (item 0..11).
std::int16_t MidpointFromItem(int item);

// The midpoint combo's item texts, item 0..11: "AUX1".."AUX8", "ROLL",
// "PITCH", "YAW", "THRO".
inline constexpr const char* kMidpointItemNames[kMidpointItemCount] = {
    "AUX1", "AUX2", "AUX3", "AUX4", "AUX5", "AUX6", "AUX7", "AUX8", "ROLL", "PITCH", "YAW", "THRO"};

// What the servo page's spins take, servo index 0..7: the Min and Max spins
// share one pulse range; S3's midpoint is its trigger interval in ms.
struct ServoSpinRanges {
  int pulseLo, pulseHi;   // Min and Max
  int midLo, midHi;       // a midpoint value (sources 12 and above)
  int rateLo, rateHi;     // Rate, as a signed byte
};
inline constexpr ServoSpinRanges kServoSpinRanges[kServoCount] = {
    {400, 2600, 400, 2600, -120, 120},  {400, 2600, 400, 2600, -120, 120},
    {1020, 2000, 500, 30000, 0, 1},     {1020, 2000, 400, 2600, -120, 120},
    {1020, 2000, 400, 2600, -120, 120}, {1020, 2000, 400, 2600, -120, 120},
    {1020, 2000, 400, 2600, -120, 120}, {1020, 2000, 400, 2600, -120, 120},
};
