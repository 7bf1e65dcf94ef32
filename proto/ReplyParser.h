#pragma once
// The reply parser: one received byte in, what that byte completed out.
// Its state is the plain data the window owns; nothing resets it but bytes.

#include <cstdint>

struct ReplyParser {
  // What one byte completed: nothing yet, a reply whose checksum matches, or
  // a frame whose checksum byte does not match (it is dropped).
  enum class Fed : std::uint8_t { None, Verified, BadChecksum };

  std::uint8_t RxState = 0;     // 0 idle, 1 '$', 2 '$K', 3 preamble, 4 size, 5 command
  std::uint8_t RxSize = 0;
  std::uint8_t RxCommand = 0;
  std::uint8_t RxChecksum = 0;
  std::int32_t RxCount = 0;
  std::uint8_t RxPayload[256] = {};

  // Runs the seven checks for one byte, in their order. Verified when `b` was
  // the checksum byte of a reply whose checksum matches: the reply is then in
  // RxCommand, RxSize and RxPayload until the next size byte arrives.
  Fed Feed(std::uint8_t b);
};
