#pragma once
// The misc page, one row per thing it shows: each field of the misc image
// and each live reading of the analog reply. Everything the page knows about
// a field is in its row: caption, unit, controls and their places, the spin's
// range and binding, what a screen reader says. The page builds its widgets,
// keyboard order, handlers and names from these rows, and the backup field
// table takes caption, unit and the spin's range from them too, so a file
// and the window agree on what a field is called and what the window takes.
//
// The wire half of a field (name, offset, width, sign, scale) is the core's
// (proto/MiscImage.h); these are the window's facts about it, kept free of
// the toolkit so the backup library can read them without the widgets.
// A new field is one row here and one in proto::kMiscFields.

#include <optional>

#include "proto/MiscImage.h"

enum class MiscBox { ReadWrite, ReadOnly, Battery };   // GroupBox3, GroupBox2, GroupBox4
enum class MiscControl { Edit, MaskEdit };
// The masked field's mask, as TMaskEdit::Mask (the page checks they agree).
enum class MiscMask { None, ThreeDigits, Voltage };

struct MiscPlace {
  int x, y, w, h;
};
struct MiscLabel {
  int n = 0;   // Label<n>; 0 for none
  int x = 0, y = 0;
};

struct MiscRow {
  std::optional<proto::MiscField> field;   // none: a live reading
  const char* caption;    // the label's text and the controls' name: "Min Throttle"
  const char* unit;       // of the shown value: "", "deg", "V"
  int decimals;           // a value carried as tenths: the decimals it is shown with
  MiscBox box;
  MiscLabel label;        // the caption's label
  MiscLabel unitLabel;    // the unit beside the control, in a 16-pixel font
  MiscControl control;
  int n;                  // Edit<n> or MaskEdit<n>
  MiscMask mask;
  MiscPlace at;
  const char* start;      // the control's text before anything is read
  bool readOnly;
  bool tabStop;
  int spin;               // UpDown<n> that edits the field; 0 for a read-only field
  MiscPlace spinAt;
  int spinStart;          // its position before anything is read
  bool bound;             // the spin is the control's buddy and writes its text
  int spinMin, spinMax;   // its range in stored units (tenths for tenths)
  // A field: what its description says after the range and unit ("µs");
  // a reading: its whole description.
  const char* about;
};

inline constexpr const char* kDegrees = "deg";
inline constexpr const char* kVolts = "V";

// In the page's keyboard order, which is also the order its controls are made in.
inline constexpr MiscRow kMiscRows[] = {
    {proto::MiscField::PowerTrigger, "PowerTrigger", "", 0, MiscBox::ReadWrite, {16, 8, 20}, {},
     MiscControl::Edit, 30, MiscMask::None, {96, 15, 41, 21}, "0", false, true,
     33, {137, 15, 15, 21}, 0, true, 0, 32767, ""},
    {proto::MiscField::RthAltitude, "F/S RTH Altitude", "", 0, MiscBox::ReadWrite, {19, 7, 42}, {},
     MiscControl::Edit, 26, MiscMask::None, {96, 38, 41, 21}, "0", false, true,
     41, {137, 38, 15, 21}, 0, true, 0, 100, ""},
    // Typed into never: the arrows and the up and down keys set it.
    {proto::MiscField::MagDeclination, "Mag Declination", kDegrees, 2, MiscBox::ReadWrite, {23, 8, 65}, {},
     MiscControl::MaskEdit, 6, MiscMask::None, {96, 61, 41, 19}, "0", true, true,
     35, {136, 61, 16, 20}, 0, false, -360, 360, ", set with the up and down arrows"},
    {proto::MiscField::MinThrottle, "Min Throttle", "", 0, MiscBox::ReadWrite, {17, 170, 18}, {},
     MiscControl::Edit, 31, MiscMask::None, {248, 14, 41, 21}, "1000", false, true,
     34, {289, 14, 15, 21}, 1000, true, 1000, 1600, " \u00B5s"},
    {proto::MiscField::FailsafeThrottle, "Failsafe Throttle", "", 0, MiscBox::ReadWrite, {20, 170, 41}, {},
     MiscControl::Edit, 27, MiscMask::None, {248, 38, 41, 21}, "1000", false, true,
     40, {289, 38, 15, 21}, 1000, true, 1000, 1800, " \u00B5s"},
    {proto::MiscField::DeviceMaxThrottle, "Max Throttle", "", 0, MiscBox::ReadOnly, {18, 7, 23}, {},
     MiscControl::Edit, 25, MiscMask::None, {78, 21, 43, 21}, "0", true, true,
     0, {}, 0, false, 0, 0, " \u00B5s, the controller's limit, also the motor test's"},
    {proto::MiscField::ArmedCount, "Armed Count", "", 0, MiscBox::ReadOnly, {21, 5, 45}, {},
     MiscControl::Edit, 28, MiscMask::None, {78, 43, 43, 21}, "0", true, true,
     0, {}, 0, false, 0, 0, ", as the controller counts it"},
    {proto::MiscField::LifeTime, "LifeTime", "", 0, MiscBox::ReadOnly, {22, 6, 67}, {},
     MiscControl::Edit, 29, MiscMask::None, {54, 65, 67, 21}, "0", true, true,
     0, {}, 0, false, 0, 0, ", as the controller counts it"},
    {std::nullopt, "Power Meter", "", 0, MiscBox::ReadOnly, {32, 5, 90}, {},
     MiscControl::Edit, 33, MiscMask::None, {78, 87, 43, 21}, "0", true, true,
     0, {}, 0, false, 0, 0, "Read only, live from the controller, 0..65535"},
    {std::nullopt, "Receiver RSSI", "", 0, MiscBox::ReadOnly, {33, 4, 113}, {},
     MiscControl::Edit, 34, MiscMask::None, {78, 110, 43, 21}, "0", true, true,
     0, {}, 0, false, 0, 0, "Read only, live from the controller, 0..1023"},
    // The bound spin's position 0; the mask shows unfilled positions as 0.
    {proto::MiscField::BatteryScale, "Scale", "", 0, MiscBox::Battery, {24, 8, 23}, {},
     MiscControl::MaskEdit, 1, MiscMask::ThreeDigits, {41, 20, 29, 21}, "0", false, true,
     36, {70, 20, 16, 21}, 0, true, 0, 255, ""},
    {std::nullopt, "Battery voltage", kVolts, 1, MiscBox::Battery, {}, {28, 140, 20},
     MiscControl::Edit, 37, MiscMask::None, {103, 20, 34, 21}, "00.0", true, false,
     0, {}, 0, false, 0, 0, "Read only, live from the controller, 0.0..25.5 V"},
    {proto::MiscField::BatteryWarning1, "Warning 1", kVolts, 1, MiscBox::Battery, {25, 8, 52}, {29, 125, 51},
     MiscControl::MaskEdit, 2, MiscMask::Voltage, {66, 50, 39, 21}, "  . ", false, true,
     37, {105, 50, 16, 19}, 0, false, 0, 255, ""},
    {proto::MiscField::BatteryWarning2, "Warning 2", kVolts, 1, MiscBox::Battery, {26, 8, 76}, {30, 125, 73},
     MiscControl::MaskEdit, 3, MiscMask::Voltage, {66, 73, 39, 21}, "  . ", false, true,
     38, {105, 73, 16, 19}, 0, false, 0, 255, ""},
    {proto::MiscField::BatteryCritical, "Crit. Alarm", kVolts, 1, MiscBox::Battery, {27, 8, 99}, {31, 125, 95},
     MiscControl::MaskEdit, 4, MiscMask::Voltage, {66, 96, 39, 21}, "  . ", false, true,
     39, {105, 95, 16, 19}, 0, false, 0, 255, ""},
};

// The row of a field of the image.
constexpr const MiscRow& miscRow(proto::MiscField field) {
  for (const MiscRow& r : kMiscRows)
    if (r.field == field) return r;
  return kMiscRows[0];   // never: every field has its row (checked below)
}

// Every field of the image has its row, and only one: a field forgotten here
// does not build.
constexpr bool everyFieldHasOneRow() {
  for (const proto::MiscFieldInfo& info : proto::kMiscFields) {
    int rows = 0;
    for (const MiscRow& r : kMiscRows) rows += r.field == info.field;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(everyFieldHasOneRow(), "every field of proto::kMiscFields needs one row in kMiscRows");
