/*
 * Converts servo records to and from their seven bytes in the image, and midpoint sources to and
 * from combo items. Neither index nor item is range-checked, so callers must pass valid ones.
 */
#include "proto/ServoRecord.h"

#include "proto/LittleEndian.h"

using proto::readS16;
using proto::writeU16;

ServoRecord UnpackServoRecord(const std::uint8_t* image, int index) {
  const std::uint8_t* r = image + kServoRecordSize * index;
  return ServoRecord{readS16(r), readS16(r + 2), readS16(r + 4), r[6]};
}

void PackServoRecord(std::uint8_t* image, int index, const ServoRecord& record) {
  std::uint8_t* r = image + kServoRecordSize * index;
  writeU16(r, record.Min);
  writeU16(r + 2, record.Max);
  writeU16(r + 4, record.Middle);
  r[6] = record.Rate;
}

int MidpointItem(int middle) {
  if (middle >= kMidpointFirstValue) return -1;
  if (middle >= 4) return middle - 4;
  // Source 3 gives item 11, -8 gives 0, and -9 gives -1.
  const int item = middle + 8;
  return item >= 0 ? item : -1;
}

std::int16_t MidpointFromItem(int item) {
  return static_cast<std::int16_t>(item < 8 ? item + 4 : item - 8);
}
