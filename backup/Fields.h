#pragma once
// A profile's configuration as named fields: the eight servo records and the
// misc image, each value decoded into the units the window shows ("Warning 1
// = 10.5 V", "S3 Midpoint = AUX2"). One table serves the file, the text
// output and the comparison.

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "proto/MiscImage.h"
#include "proto/Protocol.h"

namespace backup {

// Both configuration images of one profile, as the controller sends them.
struct ProfileImages {
  std::array<std::uint8_t, proto::kServoConfSize> servo{};
  proto::MiscImage misc{};
  bool operator==(const ProfileImages&) const = default;
};

struct Field {
  enum class Kind {
    Whole,      // a whole number
    Tenths,     // carried as tenths, shown with decimals
    Midpoint,   // an input channel by name, or a value
  };
  enum class Member { Min, Max, Middle, Rate };

  Kind kind = Kind::Whole;
  int servo = -1;                       // 0..7 for a servo field, -1 for misc
  Member member = Member::Min;          // servo fields
  proto::MiscField misc = proto::MiscField::PowerTrigger;   // misc fields

  QString group;                        // "S3" for a servo field, empty for misc
  QString key;                          // "Min" .. "Rate", or the misc field's name
  QString caption;                      // "S3 Min", "Warning 1"
  QString unit;                         // "V", or empty
  int decimals = 0;                     // Tenths: decimals of the shown text
  long long storedMin = 0, storedMax = 0;   // what the stored width takes
  bool hasSpin = false;                 // the window edits it
  long long spinMin = 0, spinMax = 0;   // the window's spin range
  bool readOnly = false;                // a counter of the controller: never restored

  // The stored value: the bytes read with the field's width and signedness.
  long long Get(const ProfileImages& images) const;
  // Stores `value` (within storedMin..storedMax).
  void Set(ProfileImages& images, long long value) const;

  // The value as the window shows it, with its unit: "1020", "AUX2",
  // "10.5 V", "-1.50".
  QString Text(long long value) const;
  // A stored value in the field's units, as the file writes it: "10.5"
  // for tenths, "1020"; a midpoint channel as its name ("AUX2").
  QString FileText(long long value) const;
  // The range lo..hi in the field's units: "0.0 .. 25.5".
  QString RangeText(long long lo, long long hi) const;
};

// Every field of a profile: S1..S8 (Min, Max, Midpoint, Rate), then the misc
// fields in image order.
const std::vector<Field>& Fields();

}  // namespace backup
