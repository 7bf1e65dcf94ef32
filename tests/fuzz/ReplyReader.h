#pragma once
// A reply reader of the fuzzers' own (the session fuzzer reads what the
// window read with it). The contract suite checks it against the window's
// parser on a table of byte streams.

#include <array>
#include <cstdint>

// Reply frames, read by the seven checks of the reply format in their order,
// each seeing what the ones before it left for the same byte. Written here
// on its own, not taken from the window's parser: it is what that parser is
// checked against.
struct ReplyReader {
  int state = 0;
  int count = 0;
  std::uint8_t size = 0, command = 0, sum = 0;
  std::array<std::uint8_t, 256> payload{};

  bool Feed(std::uint8_t b) {
    bool verified = false;
    if (state == 5 && count >= size) {
      verified = b == sum;
      state = 0;
    }
    if (state == 5 && count < size) {
      payload[count++] = b;
      sum ^= b;
    }
    if (state == 4) {
      command = b;
      sum ^= b;
      state = 5;
    }
    if (state == 3) {
      size = b;
      sum = b;
      count = 0;
      payload.fill(0);
      state = 4;
    }
    if (state == 2) state = b == 0x3E ? 3 : 0;
    if (state == 1) state = b == 0x4B ? 2 : 0;
    if (state == 0 && b == 0x24) state = 1;
    return verified;
  }
};
