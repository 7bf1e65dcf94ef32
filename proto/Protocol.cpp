/*
 * Builds protocol frames: writeFrame() fills the caller's buffer, and buildFrame() sizes a vector
 * exactly and passes it on.
 */
#include "proto/Protocol.h"

namespace proto {

// With size 0 the payload is never read.
std::uint8_t checksum(std::uint8_t size, std::uint8_t command, const std::uint8_t* payload) {
  std::uint8_t sum = size ^ command;
  for (std::size_t i = 0; i < size; ++i) sum ^= payload[i];
  return sum;
}

std::size_t writeFrame(std::uint8_t* out, std::uint8_t direction, std::uint8_t command,
                       std::uint8_t size, const std::uint8_t* payload) {
  out[0] = kPreamble0;
  out[1] = kPreamble1;
  out[2] = direction;
  out[3] = size;
  out[4] = command;
  // Summed while copying; preamble and direction stay out. Size 1, command 210 and payload byte 2
  // give 1 ^ 210 ^ 2 = 209.
  std::uint8_t sum = size ^ command;
  for (std::size_t i = 0; i < size; ++i) {
    out[5 + i] = payload[i];
    sum ^= payload[i];
  }
  out[5 + size] = sum;
  return kFrameOverhead + size;
}

std::vector<std::uint8_t> buildFrame(std::uint8_t direction, std::uint8_t command,
                                     std::uint8_t size, const std::uint8_t* payload) {
  std::vector<std::uint8_t> frame(kFrameOverhead + size);
  writeFrame(frame.data(), direction, command, size, payload);
  return frame;
}

}  // namespace proto
