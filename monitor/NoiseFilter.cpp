#include "monitor/NoiseFilter.h"

#include <cstdlib>

namespace {
std::int32_t s16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
}  // namespace

NoiseFilter::Shown NoiseFilter::Apply(const std::uint8_t* payload) {
  std::int32_t s = 0;
  for (int j = 0; j < 2; ++j) {
    const std::int32_t a = s16(payload + 2 * j);
    s += std::abs(a - PrevAcc[j]);
    PrevAcc[j] = a;
  }
  AccNoise = AccNoise - AccNoise / 64 + s;
  const std::int32_t g = std::abs(s16(payload + 6)) + std::abs(s16(payload + 8));
  GyroNoise = GyroNoise - GyroNoise / 16 + g;
  return {AccNoise / 512, GyroNoise / 16};
}
