/*
 * Folds each raw sensor payload into two decaying noise sums kept between calls.
 */
#include "monitor/NoiseFilter.h"

#include <cstdlib>

#include "proto/Replies.h"

NoiseFilter::Shown NoiseFilter::Apply(const std::uint8_t* payload) {
  const proto::RawSensors sensors = proto::decodeRawSensors(payload);
  std::int32_t s = 0;
  for (int j = 0; j < 2; ++j) {
    const std::int32_t a = sensors.acc[j];
    // PrevAcc starts at zero, so the first reading counts whole as change.
    s += std::abs(a - PrevAcc[j]);
    PrevAcc[j] = a;
  }
  AccNoise = AccNoise - AccNoise / 64 + s;
  const std::int32_t g = std::abs(std::int32_t(sensors.gyro[0])) + std::abs(std::int32_t(sensors.gyro[1]));
  // Below 16 the truncated division removes nothing, so decay stops there.
  GyroNoise = GyroNoise - GyroNoise / 16 + g;
  return {AccNoise / 512, GyroNoise / 16};
}
