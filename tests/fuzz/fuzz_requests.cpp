// The simulator's request parser over arbitrary bytes: it never crashes, and
// every reply it writes is a whole, well-formed reply frame.

#include <cstdint>
#include <cstdlib>

#include "proto/Protocol.h"
#include "sim/SimEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SimEngine engine(1, 0, SimFaults{});
  std::int64_t now = 0;
  // Deliver in a few pieces, with time passing between them.
  const std::size_t cut = size / 3;
  engine.Feed(data, cut, now += 5);
  engine.Feed(data + cut, size - cut, now += 2000);
  engine.Tick(now += 1500);
  const auto out = engine.TakeOutput();
  std::size_t i = 0;
  while (i < out.size()) {
    if (out.size() - i < 6 || out[i] != 0x24 || out[i + 1] != 0x4B || out[i + 2] != 0x3E) std::abort();
    const std::size_t n = out[i + 3];
    if (out.size() - i < 6 + n) std::abort();
    if (proto::checksum(out[i + 3], out[i + 4], &out[i + 5]) != out[i + 5 + n]) std::abort();
    i += 6 + n;
  }
  return 0;
}
