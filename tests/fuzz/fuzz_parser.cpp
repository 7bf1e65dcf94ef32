// The reply parser over arbitrary bytes: every frame it hands on has a
// matching checksum and stands byte for byte in the input, ending at the byte
// that completed it; the payload buffer beyond the frame is zero.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "proto/Protocol.h"
#include "proto/ReplyParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReplyParser p;
  for (std::size_t i = 0; i < size; ++i) {
    if (p.Feed(data[i]) != ReplyParser::Fed::Verified) continue;
    const std::size_t n = p.RxSize;
    if (proto::checksum(p.RxSize, p.RxCommand, p.RxPayload) != data[i]) std::abort();
    if (p.RxCount != static_cast<std::int32_t>(n)) std::abort();
    if (i < 5 + n) std::abort();
    const std::uint8_t* start = data + i - 5 - n;
    if (start[0] != 0x24 || start[1] != 0x4B || start[2] != 0x3E || start[3] != n ||
        start[4] != p.RxCommand || std::memcmp(start + 5, p.RxPayload, n) != 0)
      std::abort();
    for (std::size_t k = n; k < sizeof p.RxPayload; ++k)
      if (p.RxPayload[k] != 0) std::abort();
  }
  return 0;
}
