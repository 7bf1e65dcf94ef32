#include "proto/ReplyParser.h"

#include <cstring>

#include "proto/Protocol.h"

ReplyParser::Fed ReplyParser::Feed(std::uint8_t b) {
  Fed fed = Fed::None;
  // Each check sees what the checks before it left for this same byte, so a
  // state advances by at most one step, and a byte that drops the state to 0
  // is tested again by the last check as the start of a new frame.
  if (RxState == 5 && RxCount >= RxSize) {
    fed = (b == RxChecksum) ? Fed::Verified : Fed::BadChecksum;
    RxState = 0;
  }
  if (RxState == 5 && RxCount < RxSize) {
    RxPayload[RxCount] = b;
    RxChecksum ^= b;
    ++RxCount;
  }
  if (RxState == 4) {
    RxCommand = b;
    RxChecksum ^= b;
    RxState = 5;
  }
  if (RxState == 3) {
    RxSize = b;
    RxChecksum = b;
    RxCount = 0;
    std::memset(RxPayload, 0, sizeof RxPayload);
    RxState = 4;
  }
  if (RxState == 2) RxState = (b == proto::kReply) ? 3 : 0;
  if (RxState == 1) RxState = (b == proto::kPreamble1) ? 2 : 0;
  if (RxState == 0 && b == proto::kPreamble0) RxState = 1;
  return fed;
}
