/*
 * Reads and writes single fields of the misc image, taking offset, width and signedness from
 * kMiscFields. Values are raw: the scale is not applied here.
 */
#include "proto/MiscImage.h"

#include "proto/LittleEndian.h"

namespace proto {

// The enum value is the index, so the table must keep the enum's order.
const MiscFieldInfo& miscField(MiscField field) { return kMiscFields[static_cast<std::size_t>(field)]; }

std::int64_t getMiscField(const std::uint8_t* image, MiscField field) {
  const MiscFieldInfo& f = miscField(field);
  const std::uint8_t* p = image + f.offset;
  switch (f.width) {
    case 1: return f.isSigned ? std::int64_t(std::int8_t(p[0])) : std::int64_t(p[0]);
    case 2: return f.isSigned ? std::int64_t(readS16(p)) : std::int64_t(readU16(p));
    default: return f.isSigned ? std::int64_t(std::int32_t(readU32(p))) : std::int64_t(readU32(p));
  }
}

void setMiscField(std::uint8_t* image, MiscField field, std::int64_t value) {
  const MiscFieldInfo& f = miscField(field);
  std::uint8_t* p = image + f.offset;
  // For -5 this is 0xFFFFFFFB, of which a two-byte field stores FB FF.
  const auto bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  switch (f.width) {
    case 1: p[0] = static_cast<std::uint8_t>(bits & 0xFF); break;
    case 2: writeU16(p, bits); break;
    default: writeU32(p, bits); break;
  }
}

}  // namespace proto
