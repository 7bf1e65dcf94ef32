// The misc configuration page: throttle and failsafe values, declination and
// battery thresholds edited into MiscConf, read-only counters, and the live
// analog readings.

#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <cstring>

#include "app/Unit1.h"
#include "config/FieldExit.h"
#include "config/UpdatingScope.h"
#include "config/NumberText.h"
#include "proto/MiscImage.h"
#include "platform/widgets/MaskEdit.h"
#include "platform/widgets/ReadOnlyLook.h"
#include "platform/widgets/SpinButton.h"
#include "platform/Guarded.h"

namespace {

using proto::MiscField;

// The spin that edits a field.
SpinButton* spinOf(const TForm1& f, MiscField field) { return f.UpDown[proto::miscField(field).spin]; }

// A field as its spin takes it: a 16-bit field's bits as a signed 16-bit
// number, a byte as it is.
int position(const std::uint8_t* image, MiscField field) {
  const std::int64_t v = proto::getMiscField(image, field);
  return proto::miscField(field).width == 2 ? static_cast<std::int16_t>(v) : static_cast<int>(v);
}

// The spin's position into its field: its low 16 bits, or its low byte.
void storeSpin(TForm1& f, MiscField field) {
  proto::setMiscField(f.MiscConf, field, spinOf(f, field)->Position());
}

// ---- the page's layout ---------------------------------------------------------

enum class Box { ReadWrite, ReadOnly, Battery };   // GroupBox3, GroupBox2, GroupBox4

struct GroupRow {
  int n;
  Box box;
  const char* caption;
  int x, y, w, h;
};
constexpr GroupRow kGroups[] = {
    {3, Box::ReadWrite, "Read / Write ", 16, 8, 313, 89},
    {2, Box::ReadOnly, "Read Only ", 192, 104, 137, 137},
    {4, Box::Battery, "Battery ", 16, 117, 161, 124},
};

struct LabelRow {
  int n;
  Box box;
  int x, y;
  const char* caption;
  bool big;   // the "V" labels use a 16-pixel font
};
constexpr LabelRow kLabels[] = {
    {16, Box::ReadWrite, 8, 20, "PowerTrigger", false},
    {19, Box::ReadWrite, 7, 42, "F/S RTH Altitude", false},
    {23, Box::ReadWrite, 8, 65, "Mag Declination", false},
    {17, Box::ReadWrite, 170, 18, "Min Throttle", false},
    {20, Box::ReadWrite, 170, 41, "Failsafe Throttle", false},
    {18, Box::ReadOnly, 7, 23, "Max Throttle", false},
    {21, Box::ReadOnly, 5, 45, "Armed Count", false},
    {22, Box::ReadOnly, 6, 67, "LifeTime", false},
    {32, Box::ReadOnly, 5, 90, "Power Meter", false},
    {33, Box::ReadOnly, 4, 113, "Receiver RSSI", false},
    {24, Box::Battery, 8, 23, "Scale", false},
    {28, Box::Battery, 140, 20, "V", true},
    {25, Box::Battery, 8, 52, "Warning 1", false},
    {29, Box::Battery, 125, 51, "V", true},
    {26, Box::Battery, 8, 76, "Warning 2", false},
    {30, Box::Battery, 125, 73, "V", true},
    {27, Box::Battery, 8, 99, "Crit. Alarm", false},
    {31, Box::Battery, 125, 95, "V", true},
};

struct EditRow {
  int n;
  Box box;
  int x, y, w, h;
  const char* start;
  bool readOnly;
  bool enabled;
  bool tabStop;
};
constexpr EditRow kEdits[] = {
    {30, Box::ReadWrite, 96, 15, 41, 21, "0", false, true, true},
    {26, Box::ReadWrite, 96, 38, 41, 21, "0", false, true, true},
    {31, Box::ReadWrite, 248, 14, 41, 21, "1000", false, true, true},
    {27, Box::ReadWrite, 248, 38, 41, 21, "1000", false, true, true},
    {25, Box::ReadOnly, 78, 21, 43, 21, "0", true, true, true},
    {28, Box::ReadOnly, 78, 43, 43, 21, "0", true, true, true},
    {29, Box::ReadOnly, 54, 65, 67, 21, "0", true, true, true},
    {33, Box::ReadOnly, 78, 87, 43, 21, "0", true, true, true},
    {34, Box::ReadOnly, 78, 110, 43, 21, "0", true, true, true},
    {37, Box::Battery, 103, 20, 34, 21, "00.0", true, true, false},
};

struct MaskRow {
  int n;
  Box box;
  TMaskEdit::Mask mask;
  int x, y, w, h;
  const char* start;
  bool readOnly;
};
constexpr MaskRow kMasks[] = {
    {6, Box::ReadWrite, TMaskEdit::Mask::None, 96, 61, 41, 19, "0", true},
    // The bound spin's position 0; the mask shows unfilled positions as 0.
    {1, Box::Battery, TMaskEdit::Mask::ThreeDigits, 41, 20, 29, 21, "0", false},
    {2, Box::Battery, TMaskEdit::Mask::Voltage, 66, 50, 39, 21, "  . ", false},
    {3, Box::Battery, TMaskEdit::Mask::Voltage, 66, 73, 39, 21, "  . ", false},
    {4, Box::Battery, TMaskEdit::Mask::Voltage, 66, 96, 39, 21, "  . ", false},
};

enum class Buddy { None, Edit, MaskEdit };

// A spin's range is its field's (proto::kMiscFields).
struct SpinRow {
  int n;
  MiscField field;
  Box box;
  int x, y, w, h;
  int position;
  Buddy buddy;
  int buddyN;
};
constexpr SpinRow kSpins[] = {
    {33, MiscField::PowerTrigger, Box::ReadWrite, 137, 15, 15, 21, 0, Buddy::Edit, 30},
    {41, MiscField::RthAltitude, Box::ReadWrite, 137, 38, 15, 21, 0, Buddy::Edit, 26},
    {35, MiscField::MagDeclination, Box::ReadWrite, 136, 61, 16, 20, 0, Buddy::None, 0},
    {34, MiscField::MinThrottle, Box::ReadWrite, 289, 14, 15, 21, 1000, Buddy::Edit, 31},
    {40, MiscField::FailsafeThrottle, Box::ReadWrite, 289, 38, 15, 21, 1000, Buddy::Edit, 27},
    {36, MiscField::BatteryScale, Box::Battery, 70, 20, 16, 21, 0, Buddy::MaskEdit, 1},
    {37, MiscField::BatteryWarning1, Box::Battery, 105, 50, 16, 19, 0, Buddy::None, 0},
    {38, MiscField::BatteryWarning2, Box::Battery, 105, 73, 16, 19, 0, Buddy::None, 0},
    {39, MiscField::BatteryCritical, Box::Battery, 105, 95, 16, 19, 0, Buddy::None, 0},
};

// Keyboard order of the page: box by box, each in its rows' order.
struct FocusRow {
  bool masked;
  int n;
};
constexpr FocusRow kTabOrder[] = {
    {false, 30}, {false, 26}, {true, 6},  {false, 31}, {false, 27},              // Read / Write
    {false, 25}, {false, 28}, {false, 29}, {false, 33}, {false, 34},             // Read Only
    {true, 1},   {true, 2},   {true, 3},   {true, 4},                            // Battery
};

QString numbered(const char* prefix, int n) { return QLatin1String(prefix) + QString::number(n); }

// The declination field keeps its caret where it is when it is tabbed into
// instead of selecting its whole text: its focus-in is handed on as a plain
// focus change, which a line edit does not answer by selecting all.
class NoSelectOnEntry : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      const auto* in = static_cast<QFocusEvent*>(event);
      const Qt::FocusReason r = in->reason();
      if (r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason) {
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(watched, &plain);
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// Names and descriptions of the page's fields and spins, for screen readers
// and tooltips, from the fields' table: its caption, range and unit.
void describeMiscPage(TForm1& f) {
  for (const proto::MiscFieldInfo& field : proto::kMiscFields) {
    QLineEdit* control = field.control == proto::MiscControl::Edit ? f.Edit[field.controlNumber]
                                                                   : static_cast<QLineEdit*>(f.MaskEdit[field.controlNumber]);
    const QString caption = QLatin1String(field.caption);
    const QString unit = QLatin1String(field.unit);
    // The thresholds carry the "V" the page shows beside them.
    const QString name = unit == QLatin1String("V") ? caption + QStringLiteral(" (V)") : caption;
    QString description;
    if (field.spin == 0) {
      // What the field's bytes can hold.
      const std::int64_t top = (std::int64_t(1) << (8 * field.width - (field.isSigned ? 1 : 0))) - 1;
      description = QStringLiteral("Read only, %1..%2").arg(field.isSigned ? -top - 1 : 0).arg(top);
      description += field.field == MiscField::DeviceMaxThrottle
                         ? QStringLiteral(" \u00B5s, the controller's limit, also the motor test's")
                         : QStringLiteral(", as the controller counts it");
    } else {
      auto shown = [&field](int v) {
        if (field.scale == 1) return QString::number(v);
        return field.field == MiscField::MagDeclination ? NumberText::Declination(v) : NumberText::Threshold(v);
      };
      QString suffix;
      if (unit == QLatin1String("V")) suffix = QStringLiteral(" V");
      if (unit == QLatin1String("deg")) suffix = QStringLiteral(" degrees");
      if (field.field == MiscField::MinThrottle || field.field == MiscField::FailsafeThrottle)
        suffix = QStringLiteral(" \u00B5s");
      description = shown(field.spinMin) + QStringLiteral("..") + shown(field.spinMax) + suffix;
      if (field.field == MiscField::MagDeclination)
        description += QStringLiteral(", set with the up and down arrows");
      TForm1::Describe(f.UpDown[field.spin], name + QStringLiteral(" arrows"));
    }
    TForm1::Describe(control, name, description);
  }
  // The live readings of the analog reply.
  TForm1::Describe(f.Edit[37], QStringLiteral("Battery voltage (V)"),
                   QStringLiteral("Read only, live from the controller, 0.0..25.5 V"));
  TForm1::Describe(f.Edit[33], QStringLiteral("Power Meter"), QStringLiteral("Read only, live from the controller, 0..65535"));
  TForm1::Describe(f.Edit[34], QStringLiteral("Receiver RSSI"),
                   QStringLiteral("Read only, live from the controller, 0..1023"));
}

}  // namespace

void TForm1::CreateMiscPage() {
  QGroupBox* boxes[3] = {};
  for (const GroupRow& g : kGroups) {
    auto* box = new QGroupBox(QLatin1String(g.caption), Panel2);
    box->setObjectName(numbered("GroupBox", g.n));
    box->setGeometry(g.x, g.y, g.w, g.h);
    GroupBox[g.n] = box;
    boxes[int(g.box)] = box;
  }
  const auto in = [&boxes](Box b) { return boxes[int(b)]; };

  for (const LabelRow& r : kLabels) {
    auto* l = new QLabel(QLatin1String(r.caption), in(r.box));
    l->setObjectName(numbered("Label", r.n));
    if (r.big) {
      QFont f = l->font();
      f.setPixelSize(16);
      l->setFont(f);
    }
    l->adjustSize();
    l->move(r.x, r.y);
    Label[r.n] = l;
  }

  for (const EditRow& r : kEdits) {
    auto* e = new QLineEdit(QLatin1String(r.start), in(r.box));
    e->setObjectName(numbered("Edit", r.n));
    e->setGeometry(r.x, r.y, r.w, r.h);
    if (r.readOnly) ShowReadOnly(e);
    e->setEnabled(r.enabled);
    if (!r.tabStop) e->setFocusPolicy(Qt::ClickFocus);
    Edit[r.n] = e;
  }

  for (const MaskRow& r : kMasks) {
    auto* m = new TMaskEdit(r.mask, in(r.box));
    m->setObjectName(numbered("MaskEdit", r.n));
    m->setGeometry(r.x, r.y, r.w, r.h);
    m->setText(QLatin1String(r.start));
    m->setReadOnly(r.readOnly);
    MaskEdit[r.n] = m;
  }
  MaskEdit[6]->installEventFilter(new NoSelectOnEntry(MaskEdit[6]));

  for (const SpinRow& r : kSpins) {
    auto* s = new SpinButton(in(r.box));
    s->setObjectName(numbered("UpDown", r.n));
    s->setGeometry(r.x, r.y, r.w, r.h);
    s->SetRange(proto::miscField(r.field).spinMin, proto::miscField(r.field).spinMax);
    s->SetIncrement(1);
    s->SetPosition(r.position);
    // Bound last: binding writes nothing, and the field already shows the
    // start position.
    if (r.buddy == Buddy::Edit) s->SetBuddy(Edit[r.buddyN]);
    if (r.buddy == Buddy::MaskEdit) s->SetBuddy(MaskEdit[r.buddyN]);
    UpDown[r.n] = s;
  }

  QWidget* previous = nullptr;
  for (const FocusRow& r : kTabOrder) {
    QWidget* w = r.masked ? static_cast<QWidget*>(MaskEdit[r.n]) : Edit[r.n];
    if (previous) setTabOrder(previous, w);
    previous = w;
  }
  describeMiscPage(*this);

  // Events of the page.
  for (int n : {30, 31, 27, 26}) connect(Edit[n], &QLineEdit::textChanged, this, Guarded(this, &TForm1::Edit30Change));
  connect(UpDown[35], &SpinButton::Click, this, Guarded(this, &TForm1::UpDown35Click));
  connect(UpDown[36], &SpinButton::Click, this, Guarded(this, &TForm1::UpDown36Click));
  connect(UpDown[37], &SpinButton::Click, this, Guarded(this, &TForm1::UpDown37Click));
  connect(UpDown[38], &SpinButton::Click, this, Guarded(this, &TForm1::UpDown38Click));
  connect(UpDown[39], &SpinButton::Click, this, Guarded(this, &TForm1::UpDown39Click));
  connect(MaskEdit[6], &TMaskEdit::Exit, this, Guarded(this, &TForm1::MaskEdit2Exit));
  for (int n : {1, 2, 3, 4}) connect(MaskEdit[n], &TMaskEdit::Exit, this, Guarded([this, n] { BatteryFieldExit(n); }));
  // A bound edit left showing text its spin did not take shows the recorded
  // value again, and the status line names it.
  for (const proto::MiscFieldInfo& field : proto::kMiscFields)
    if (field.spinIsBuddy && field.control == proto::MiscControl::Edit)
      WhenLeft(Edit[field.controlNumber], [this, &field] {
        ShowKeptValue(UpDown[field.spin], Edit[field.controlNumber]->text(), QLatin1String(field.caption));
      });
  connect(MaskEdit[2], &TMaskEdit::KeyDown, this, Guarded(this, &TForm1::MaskEdit2KeyDown));
  connect(MaskEdit[3], &TMaskEdit::KeyDown, this, Guarded(this, &TForm1::MaskEdit3KeyDown));
  connect(MaskEdit[4], &TMaskEdit::KeyDown, this, Guarded(this, &TForm1::MaskEdit4KeyDown));
  connect(MaskEdit[6], &TMaskEdit::KeyDown, this, Guarded(this, &TForm1::MaskEdit6KeyDown));
}

// ---- replies -------------------------------------------------------------------------

void TForm1::ApplyMiscConfReply() {
  // The payload buffer is zeroed per frame: a short reply leaves the rest 0.
  std::memcpy(MiscConf, Rx.RxPayload, proto::kMiscConfSize);
  MiscConfLoaded = 1;
  TabControl1Change();
  ShowMiscConf();
  ShowStatus(QStringLiteral("Misc Configuration readed..."));
}

void TForm1::ApplyAnalogReply() {
  const proto::AnalogReading a = proto::decodeAnalog(Rx.RxPayload);
  Edit[37]->setText(NumberText::BatteryVoltage(a.voltageTenths));
  Edit[33]->setText(QString::number(a.power));
  Edit[34]->setText(QString::number(a.rssi));
}

void TForm1::ShowMiscConf() {
  const UpdatingScope filling(Updating);

  for (const proto::MiscFieldInfo& field : proto::kMiscFields)
    if (field.spin != 0) UpDown[field.spin]->SetPosition(position(MiscConf, field.field));
  MaskEdit[6]->setText(NumberText::Declination(spinOf(*this, MiscField::MagDeclination)->Position()));
  // A bound field may still show text its spin never took (typed while
  // nothing was loaded, or no number at all); the page shows the image.
  for (const proto::MiscFieldInfo& field : proto::kMiscFields)
    if (field.spinIsBuddy) UpDown[field.spin]->ShowPosition();
  // The read-only fields show their values as the image holds them.
  for (const proto::MiscFieldInfo& field : proto::kMiscFields)
    if (field.spin == 0)
      Edit[field.controlNumber]->setText(QString::number(proto::getMiscField(MiscConf, field.field)));
  MaxThrottle = static_cast<std::uint16_t>(proto::getMiscField(MiscConf, MiscField::DeviceMaxThrottle));
  // The threshold texts; with Updating set these restart no countdown.
  UpDown37Click();
  UpDown38Click();
  UpDown39Click();
}

// ---- edits ---------------------------------------------------------------------------

void TForm1::Edit30Change() {
  if (Updating || !MiscConfLoaded) return;
  // All four fields of the box, whichever changed: a field whose text is no
  // valid number keeps its spin's previous position.
  for (const proto::MiscFieldInfo& field : proto::kMiscFields)
    if (field.spinIsBuddy && field.control == proto::MiscControl::Edit) storeSpin(*this, field.field);
  ChangeCountdown = kCountdownStart;
}

void TForm1::UpDown35Click() {
  MaskEdit[6]->setText(NumberText::Declination(UpDown[35]->Position()));
  storeSpin(*this, MiscField::MagDeclination);
  if (!Updating) ChangeCountdown = kCountdownStart;
}

void TForm1::UpDown36Click() {
  storeSpin(*this, MiscField::BatteryScale);
  if (!Updating) ChangeCountdown = kCountdownStart;
}

namespace {

// A threshold spin: its text into its masked field, its position into its byte.
void thresholdClick(TForm1& f, MiscField field) {
  const proto::MiscFieldInfo& t = proto::miscField(field);
  const int position = f.UpDown[t.spin]->Position();
  f.MaskEdit[t.controlNumber]->setText(NumberText::Threshold(position));
  proto::setMiscField(f.MiscConf, field, position);
  if (!f.Updating) f.ChangeCountdown = TForm1::kCountdownStart;
}

// Up and down arrow step an unbound spin from its field. The click handler
// runs even when a range bound keeps the position where it is.
void arrowKey(TForm1& f, int key, int spin, void (TForm1::*click)()) {
  constexpr int kUp = 38, kDown = 40;
  if (key != kUp && key != kDown) return;
  SpinButton* s = f.UpDown[spin];
  s->SetPosition(s->Position() + (key == kUp ? 1 : -1));
  (f.*click)();
}

}  // namespace

void TForm1::UpDown37Click() { thresholdClick(*this, MiscField::BatteryWarning1); }
void TForm1::UpDown38Click() { thresholdClick(*this, MiscField::BatteryWarning2); }
void TForm1::UpDown39Click() { thresholdClick(*this, MiscField::BatteryCritical); }

void TForm1::MaskEdit2KeyDown(int key) { arrowKey(*this, key, 37, &TForm1::UpDown37Click); }
void TForm1::MaskEdit3KeyDown(int key) { arrowKey(*this, key, 38, &TForm1::UpDown38Click); }
void TForm1::MaskEdit4KeyDown(int key) { arrowKey(*this, key, 39, &TForm1::UpDown39Click); }
void TForm1::MaskEdit6KeyDown(int key) { arrowKey(*this, key, 35, &TForm1::UpDown35Click); }

void TForm1::BatteryFieldExit(int n) {
  if (Updating) return;
  const QString typed = MaskEdit[n]->text();
  MaskEdit2Exit();   // a text that does not parse ends here, with its error box
  const proto::MiscFieldInfo* field = nullptr;
  for (const proto::MiscFieldInfo& f : proto::kMiscFields)
    if (f.control == proto::MiscControl::MaskEdit && f.controlNumber == n) field = &f;
  SpinButton* spin = UpDown[field->spin];
  const QString caption = QLatin1String(field->caption);
  if (field->spinIsBuddy) {
    ShowKeptValue(spin, typed, caption);
    return;
  }
  // A threshold: the spin held the typed tenths at its range's end.
  const int tenths = NumberText::T(typed);
  if (tenths < spin->Min() || tenths > spin->Max())
    ShowNotice(NumberText::KeptValue(caption, typed, true, NumberText::Threshold(spin->Min()),
                                     NumberText::Threshold(spin->Max()), NumberText::Threshold(spin->HeldPosition())));
}

void TForm1::MaskEdit2Exit() {
  if (Updating) return;
  // A text that does not parse ends the handler here (the error box shows
  // it): spins already set keep their new positions, nothing else changes.
  for (MiscField field : {MiscField::BatteryWarning1, MiscField::BatteryWarning2,
                          MiscField::BatteryCritical, MiscField::MagDeclination})
    spinOf(*this, field)->SetPosition(NumberText::T(MaskEdit[proto::miscField(field).controlNumber]->text()));
  for (MiscField field : {MiscField::MagDeclination, MiscField::BatteryScale, MiscField::BatteryWarning1,
                          MiscField::BatteryWarning2, MiscField::BatteryCritical})
    storeSpin(*this, field);
  ShowMiscConf();
  ChangeCountdown = kCountdownStart;
}
