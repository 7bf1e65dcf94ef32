#pragma once
// The two noise levels of the monitor page, from raw sensor replies.
// Accelerometer: a low-pass of weight 1/64 over the change of the two readings
// used, shown divided by 512 (a steady change sum s settles near s / 8).
// Gyro: a low-pass of weight 1/16 over the magnitude of the two readings used,
// shown divided by 16 (a steady magnitude g settles at g).
// All in signed 32-bit arithmetic, divisions truncating toward zero.
// The state is never reset while the program runs.

#include <cstdint>

struct NoiseFilter {
  std::int32_t PrevAcc[2] = {0, 0};
  std::int32_t AccNoise = 0;
  std::int32_t GyroNoise = 0;

  struct Shown {
    std::int32_t acc;
    std::int32_t gyro;
  };
  // Applies one raw-sensor payload (at least 10 bytes readable).
  Shown Apply(const std::uint8_t* payload);
};
