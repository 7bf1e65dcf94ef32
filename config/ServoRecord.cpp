/*
 * Converts servo records between their byte image, low byte first, and ServoRecord, and midpoint
 * sources to and from list items.
 */
#include "config/ServoRecord.h"

namespace {
// The unsigned step keeps the sign bit: bytes 0x18, 0xFC join to 0xFC18, which reads as -1000.
std::int16_t get16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
void put16(std::uint8_t* p, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<std::uint8_t>(u & 0xFF);
  p[1] = static_cast<std::uint8_t>(u >> 8);
}
}  // namespace

ServoRecord UnpackServoRecord(const std::uint8_t* image, int index) {
  const std::uint8_t* r = image + kServoRecordSize * index;
  return ServoRecord{get16(r), get16(r + 2), get16(r + 4), r[6]};
}

void PackServoRecord(std::uint8_t* image, int index, const ServoRecord& record) {
  std::uint8_t* r = image + kServoRecordSize * index;
  put16(r, record.Min);
  put16(r + 2, record.Max);
  put16(r + 4, record.Middle);
  r[6] = record.Rate;
}

int MidpointItem(int middle) {
  if (middle >= kMidpointFirstValue) return -1;
  if (middle >= 4) return middle - 4;
  const int item = middle + 8;
  return item >= 0 ? item : -1;
}

// Items 0..7 give sources 4..11, and items from 8 up start again at source 0: item 1 gives 5, item
// 10 gives 2.
std::int16_t MidpointFromItem(int item) {
  return static_cast<std::int16_t>(item < 8 ? item + 4 : item - 8);
}
