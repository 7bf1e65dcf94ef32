#pragma once
// What the live and status replies carry. Every reader takes the payload as
// the parser left it (bytes beyond a short reply read as 0) and reads the
// bytes it names whatever the reply's size.

#include <array>
#include <cstddef>
#include <cstdint>

namespace proto {

// cmdStatus: the active profile, 0..2, in byte 10.
inline constexpr std::size_t kStatusProfileByte = 10;
inline std::uint8_t statusProfile(const std::uint8_t* payload) { return payload[kStatusProfileByte]; }

// cmdSelectProfile: a one-byte payload, the profile index 0..2.
inline constexpr int kProfileCount = 3;

// cmdAnalog: battery voltage in tenths of a volt (byte 0), the power meter
// (bytes 1-2) and the receiver RSSI (bytes 3-4, low 10 bits).
struct AnalogReading {
  std::uint8_t voltageTenths = 0;
  std::uint16_t power = 0;
  std::uint16_t rssi = 0;   // 0..1023
};
AnalogReading decodeAnalog(const std::uint8_t* payload);

// cmdServoOutputs, cmdMotorOutputs, cmdRcChannels: unsigned 16-bit values
// from byte 0 on. RC channels in the order Roll, Pitch, Yaw, Throttle,
// Aux1 .. Aux10.
inline constexpr int kServoOutputCount = 8;
inline constexpr int kMotorCount = 8;
inline constexpr int kRcChannelCount = 14;
std::array<std::uint16_t, kServoOutputCount> decodeServoOutputs(const std::uint8_t* payload);
std::array<std::uint16_t, kMotorCount> decodeMotorOutputs(const std::uint8_t* payload);
std::array<std::uint16_t, kRcChannelCount> decodeRcChannels(const std::uint8_t* payload);
// "Roll", "Pitch", "Yaw", "Throttle", "Aux1" .. "Aux10"; index 0..13.
const char* rcChannelName(int index);
// The first `n` values, for callers that work by count.
void decodeValues(const std::uint8_t* payload, int n, std::uint16_t* out);

// cmdRawSensors: the two accelerometer readings (bytes 0-1, 2-3) and the two
// gyro readings (bytes 6-7, 8-9) that the noise levels use; signed.
struct RawSensors {
  std::array<std::int16_t, 2> acc{};
  std::array<std::int16_t, 2> gyro{};
};
RawSensors decodeRawSensors(const std::uint8_t* payload);

// cmdMotorTest: the two guard bytes, the motor (1..8, or 0 with value 0 to
// stop every motor) and the value, low byte first.
inline constexpr std::size_t kMotorTestSize = 5;
std::array<std::uint8_t, kMotorTestSize> motorTestPayload(int motor, int value);

}  // namespace proto
