/*
 * Builds a frame as a byte vector: two preamble bytes, direction, size, command, payload, and last
 * the checksum.
 */
#include "link/Protocol.h"

namespace proto {

// Preamble and direction stay out of the XOR. Size 2, command 5 and payload 1, 3 give 2^5^1^3 = 5.
std::uint8_t checksum(std::uint8_t size, std::uint8_t command, const std::uint8_t* payload) {
  std::uint8_t sum = size ^ command;
  for (std::size_t i = 0; i < size; ++i) sum ^= payload[i];
  return sum;
}

std::vector<std::uint8_t> buildFrame(std::uint8_t direction, std::uint8_t command,
                                     std::uint8_t size, const std::uint8_t* payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kFrameOverhead + size);
  frame.push_back(kPreamble0);
  frame.push_back(kPreamble1);
  frame.push_back(direction);
  frame.push_back(size);
  frame.push_back(command);
  for (std::size_t i = 0; i < size; ++i) frame.push_back(payload[i]);
  frame.push_back(checksum(size, command, payload));
  return frame;
}

}  // namespace proto
