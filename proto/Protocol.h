#pragma once
// The frame format and the command table of the serial protocol, shared by the
// tool and the simulated controller.
//
//   0x24 'K' dir  size  command  payload[size]  checksum
//   dir: '<' request from the tool, '>' reply from the controller
//   checksum: size XOR command XOR every payload byte

#include <cstddef>
#include <cstdint>
#include <vector>

namespace proto {

inline constexpr std::uint8_t kPreamble0 = 0x24;   // '$'
inline constexpr std::uint8_t kPreamble1 = 0x4B;   // 'K'
inline constexpr std::uint8_t kRequest = 0x3C;     // '<'
inline constexpr std::uint8_t kReply = 0x3E;       // '>'
inline constexpr std::size_t kFrameOverhead = 6;   // a frame is 6 + size bytes
inline constexpr std::size_t kMaxFrameSize = kFrameOverhead + 255;

// The controller accepts a motor-test command only behind these two bytes,
// so that no stray frame can spin a motor.
inline constexpr std::uint8_t kMotorTestGuard1 = 0xA5;
inline constexpr std::uint8_t kMotorTestGuard2 = 0x5A;

inline constexpr std::size_t kServoConfSize = 56;
inline constexpr std::size_t kMiscConfSize = 22;

}  // namespace proto

// Command codes.
enum : std::uint8_t {
  cmdStatus = 101,
  cmdRawSensors = 102,
  cmdServoOutputs = 103,
  cmdMotorOutputs = 104,
  cmdRcChannels = 105,
  cmdAnalog = 110,
  cmdMiscConf = 114,
  cmdServoConf = 120,
  cmdSetMiscConf = 207,
  cmdSelectProfile = 210,
  cmdSetServoConf = 212,
  cmdMotorTest = 214,
  cmdSetMiscConfB = 215,
  cmdEepromWrite = 250,
};

namespace proto {

// Checksum over size, command and payload.
std::uint8_t checksum(std::uint8_t size, std::uint8_t command, const std::uint8_t* payload);

// Writes one whole frame, preamble to checksum, into `out` (room for
// kFrameOverhead + size bytes) and returns its length. `direction` is
// kRequest or kReply.
std::size_t writeFrame(std::uint8_t* out, std::uint8_t direction, std::uint8_t command,
                       std::uint8_t size, const std::uint8_t* payload);

// The same frame as a vector.
std::vector<std::uint8_t> buildFrame(std::uint8_t direction, std::uint8_t command,
                                     std::uint8_t size, const std::uint8_t* payload);

inline std::vector<std::uint8_t> buildFrame(std::uint8_t direction, std::uint8_t command,
                                            const std::vector<std::uint8_t>& payload) {
  return buildFrame(direction, command, static_cast<std::uint8_t>(payload.size()),
                    payload.data());
}

}  // namespace proto
