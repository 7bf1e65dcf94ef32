/*
 * Turns reply payloads into typed values and builds the motor-test payload. The three output and
 * channel decoders share values(), which fixes the count at compile time and leaves the reading to
 * decodeValues(). No length is passed in, so the caller must supply enough bytes.
 */
#include "proto/Replies.h"

#include "proto/LittleEndian.h"
#include "proto/Protocol.h"

namespace proto {

AnalogReading decodeAnalog(const std::uint8_t* payload) {
  return {payload[0], readU16(payload + 1), static_cast<std::uint16_t>(readU16(payload + 3) & 0x3FF)};
}

// Reads 2 * n bytes and needs room for n values in out; 14 channels take 28 bytes.
void decodeValues(const std::uint8_t* payload, int n, std::uint16_t* out) {
  for (int i = 0; i < n; ++i) out[i] = readU16(payload + 2 * i);
}

namespace {
template <int N>
std::array<std::uint16_t, N> values(const std::uint8_t* payload) {
  std::array<std::uint16_t, N> out{};
  decodeValues(payload, N, out.data());
  return out;
}
}  // namespace

std::array<std::uint16_t, kServoOutputCount> decodeServoOutputs(const std::uint8_t* payload) {
  return values<kServoOutputCount>(payload);
}
std::array<std::uint16_t, kMotorCount> decodeMotorOutputs(const std::uint8_t* payload) {
  return values<kMotorCount>(payload);
}
std::array<std::uint16_t, kRcChannelCount> decodeRcChannels(const std::uint8_t* payload) {
  return values<kRcChannelCount>(payload);
}

const char* rcChannelName(int index) {
  static constexpr const char* kNames[kRcChannelCount] = {
      "Roll", "Pitch", "Yaw", "Throttle", "Aux1", "Aux2", "Aux3",
      "Aux4", "Aux5", "Aux6", "Aux7", "Aux8", "Aux9", "Aux10"};
  // An index out of range gives an empty string, not null.
  return index >= 0 && index < kRcChannelCount ? kNames[index] : "";
}

RawSensors decodeRawSensors(const std::uint8_t* payload) {
  RawSensors s;
  // Bytes 4-5 are skipped, so the gyro pair starts at 6.
  s.acc = {readS16(payload), readS16(payload + 2)};
  s.gyro = {readS16(payload + 6), readS16(payload + 8)};
  return s;
}

std::array<std::uint8_t, kMotorTestSize> motorTestPayload(int motor, int value) {
  std::array<std::uint8_t, kMotorTestSize> p{kMotorTestGuard1, kMotorTestGuard2,
                                              static_cast<std::uint8_t>(motor), 0, 0};
  // Fills the last two bytes, left 0 above: 1500 is 0x05DC and goes out as DC 05.
  writeU16(p.data() + 3, static_cast<std::uint32_t>(value));
  return p;
}

}  // namespace proto
