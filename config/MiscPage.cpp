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
#include "config/MiscRows.h"
#include "config/UpdatingScope.h"
#include "config/NumberText.h"
#include "proto/MiscImage.h"
#include "platform/widgets/MaskEdit.h"
#include "platform/widgets/ReadOnlyLook.h"
#include "platform/widgets/SpinButton.h"
#include "platform/Guarded.h"

namespace {

using proto::MiscField;

static_assert(int(MiscMask::None) == int(TMaskEdit::Mask::None) &&
              int(MiscMask::ThreeDigits) == int(TMaskEdit::Mask::ThreeDigits) &&
              int(MiscMask::Voltage) == int(TMaskEdit::Mask::Voltage));

QLineEdit* controlOf(const TForm1& f, const MiscRow& r) {
  if (r.control == MiscControl::Edit) return f.Edit[r.n];
  return f.MaskEdit[r.n];
}

// A field edited through a masked field whose spin writes no text: the
// declination and the thresholds, whose texts have decimals.
bool unboundMask(const MiscRow& r) { return r.spin != 0 && !r.bound && r.control == MiscControl::MaskEdit; }

// A field as its spin takes it: a 16-bit field's bits as a signed 16-bit
// number, a byte as it is.
int position(const std::uint8_t* image, MiscField field) {
  const std::int64_t v = proto::getMiscField(image, field);
  return proto::miscField(field).width == 2 ? static_cast<std::int16_t>(v) : static_cast<int>(v);
}

// The spin's position into its field: its low 16 bits, or its low byte.
void storeSpin(TForm1& f, const MiscRow& r) { proto::setMiscField(f.MiscConf, *r.field, f.UpDown[r.spin]->Position()); }

// A value in stored units as the page shows it.
QString shown(const MiscRow& r, int v) { return r.decimals ? NumberText::FixedTenths(v, r.decimals) : QString::number(v); }

// ---- the page's layout ---------------------------------------------------------
// The boxes; every other control is a row of kMiscRows.

struct GroupRow {
  int n;
  MiscBox box;
  const char* caption;
  int x, y, w, h;
};
constexpr GroupRow kGroups[] = {
    {3, MiscBox::ReadWrite, "Read / Write ", 16, 8, 313, 89},
    {2, MiscBox::ReadOnly, "Read Only ", 192, 104, 137, 137},
    {4, MiscBox::Battery, "Battery ", 16, 117, 161, 124},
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

// Names and descriptions of the page's controls and spins, for screen
// readers and tooltips: the row's caption, range, unit and note.
void describeMiscPage(TForm1& f) {
  for (const MiscRow& r : kMiscRows) {
    const QString caption = QLatin1String(r.caption);
    const QString unit = QLatin1String(r.unit);
    // The volts carry the "V" the page shows beside them.
    const QString name = unit == QLatin1String(kVolts) ? caption + QStringLiteral(" (V)") : caption;
    QString description;
    if (!r.field) {
      description = QString::fromUtf8(r.about);
    } else if (r.spin == 0) {
      // What the field's bytes can hold.
      const proto::MiscFieldInfo& info = proto::miscField(*r.field);
      const std::int64_t top = (std::int64_t(1) << (8 * info.width - (info.isSigned ? 1 : 0))) - 1;
      description = QStringLiteral("Read only, %1..%2").arg(info.isSigned ? -top - 1 : 0).arg(top) +
                    QString::fromUtf8(r.about);
    } else {
      QString suffix;
      if (unit == QLatin1String(kVolts)) suffix = QStringLiteral(" V");
      if (unit == QLatin1String(kDegrees)) suffix = QStringLiteral(" degrees");
      description = shown(r, r.spinMin) + QStringLiteral("..") + shown(r, r.spinMax) + suffix + QString::fromUtf8(r.about);
      TForm1::Describe(f.UpDown[r.spin], name + QStringLiteral(" arrows"));
    }
    TForm1::Describe(controlOf(f, r), name, description);
  }
}

// An unbound spin's position as its masked field's text.
void showSpinText(TForm1& f, const MiscRow& r) { f.MaskEdit[r.n]->setText(shown(r, f.UpDown[r.spin]->Position())); }

// A spin of a masked field clicked (or stepped by a key): its text into the
// field unless it writes it itself, its position into its field's bytes.
void spinClick(TForm1& f, MiscField field) {
  const MiscRow& r = miscRow(field);
  if (!r.bound) showSpinText(f, r);
  storeSpin(f, r);
  if (!f.Updating) f.ChangeCountdown = TForm1::kCountdownStart;
}

// Up and down arrow step an unbound spin from its field. The click handler
// runs even when a range bound keeps the position where it is.
void arrowKey(TForm1& f, int key, MiscField field) {
  constexpr int kUp = 38, kDown = 40;
  if (key != kUp && key != kDown) return;
  SpinButton* s = f.UpDown[miscRow(field).spin];
  s->SetPosition(s->Position() + (key == kUp ? 1 : -1));
  spinClick(f, field);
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
  const auto in = [&boxes](MiscBox b) { return boxes[int(b)]; };

  // Made kind by kind, each in the rows' order.
  const auto label = [&](MiscBox box, const MiscLabel& at, const char* text, bool big) {
    auto* l = new QLabel(QLatin1String(text), in(box));
    l->setObjectName(numbered("Label", at.n));
    if (big) {
      QFont font = l->font();
      font.setPixelSize(16);
      l->setFont(font);
    }
    l->adjustSize();
    l->move(at.x, at.y);
    Label[at.n] = l;
  };
  for (const MiscRow& r : kMiscRows) {
    if (r.label.n) label(r.box, r.label, r.caption, false);
    if (r.unitLabel.n) label(r.box, r.unitLabel, r.unit, true);
  }

  for (const MiscRow& r : kMiscRows) {
    if (r.control != MiscControl::Edit) continue;
    auto* e = new QLineEdit(QLatin1String(r.start), in(r.box));
    e->setObjectName(numbered("Edit", r.n));
    e->setGeometry(r.at.x, r.at.y, r.at.w, r.at.h);
    if (r.readOnly) ShowReadOnly(e);
    if (!r.tabStop) e->setFocusPolicy(Qt::ClickFocus);
    Edit[r.n] = e;
  }

  for (const MiscRow& r : kMiscRows) {
    if (r.control != MiscControl::MaskEdit) continue;
    auto* m = new TMaskEdit(static_cast<TMaskEdit::Mask>(r.mask), in(r.box));
    m->setObjectName(numbered("MaskEdit", r.n));
    m->setGeometry(r.at.x, r.at.y, r.at.w, r.at.h);
    m->setText(QLatin1String(r.start));
    m->setReadOnly(r.readOnly);
    MaskEdit[r.n] = m;
  }
  MaskEdit[miscRow(MiscField::MagDeclination).n]->installEventFilter(
      new NoSelectOnEntry(MaskEdit[miscRow(MiscField::MagDeclination).n]));

  for (const MiscRow& r : kMiscRows) {
    if (r.spin == 0) continue;
    auto* s = new SpinButton(in(r.box));
    s->setObjectName(numbered("UpDown", r.spin));
    s->setGeometry(r.spinAt.x, r.spinAt.y, r.spinAt.w, r.spinAt.h);
    s->SetRange(r.spinMin, r.spinMax);
    s->SetIncrement(1);
    s->SetPosition(r.spinStart);
    // Bound last: binding writes nothing, and the field already shows the
    // start position.
    if (r.bound) s->SetBuddy(controlOf(*this, r));
    UpDown[r.spin] = s;
  }

  // Keyboard order: the rows' order.
  QWidget* previous = nullptr;
  for (const MiscRow& r : kMiscRows) {
    if (!r.tabStop) continue;
    QWidget* w = controlOf(*this, r);
    if (previous) setTabOrder(previous, w);
    previous = w;
  }
  describeMiscPage(*this);

  // Events of the page: a bound edit records its box on every change; a
  // masked field's spin on its click, its arrow keys step an unbound one;
  // a masked field left records them all.
  for (const MiscRow& r : kMiscRows) {
    if (r.spin == 0) continue;
    const MiscField field = *r.field;
    if (r.control == MiscControl::Edit) {
      connect(Edit[r.n], &QLineEdit::textChanged, this, Guarded(this, &TForm1::Edit30Change));
      // Left showing text its spin did not take, it shows the recorded value
      // again, and the status line names it.
      WhenLeft(Edit[r.n], [this, &r] { ShowKeptValue(UpDown[r.spin], Edit[r.n]->text(), QLatin1String(r.caption)); });
      continue;
    }
    connect(UpDown[r.spin], &SpinButton::Click, this, Guarded([this, field] { spinClick(*this, field); }));
    if (!r.bound)
      connect(MaskEdit[r.n], &TMaskEdit::KeyDown, this,
              [this, field](int key) { Guarded([this, field, key] { arrowKey(*this, key, field); })(); });
    // The declination is never typed in: nothing to keep or name.
    if (r.readOnly)
      connect(MaskEdit[r.n], &TMaskEdit::Exit, this, Guarded(this, &TForm1::MaskEdit2Exit));
    else
      connect(MaskEdit[r.n], &TMaskEdit::Exit, this, Guarded([this, n = r.n] { BatteryFieldExit(n); }));
  }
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

  for (const MiscRow& r : kMiscRows)
    if (r.spin != 0) UpDown[r.spin]->SetPosition(position(MiscConf, *r.field));
  // A bound field may still show text its spin never took (typed while
  // nothing was loaded, or no number at all); the page shows the image.
  for (const MiscRow& r : kMiscRows)
    if (r.bound) UpDown[r.spin]->ShowPosition();
  // The read-only fields show their values as the image holds them.
  for (const MiscRow& r : kMiscRows)
    if (r.field && r.spin == 0) Edit[r.n]->setText(QString::number(proto::getMiscField(MiscConf, *r.field)));
  MaxThrottle = static_cast<std::uint16_t>(proto::getMiscField(MiscConf, MiscField::DeviceMaxThrottle));
  // The texts with decimals. Only shown: a declination beyond the spin's
  // range stays in the image as the controller sent it.
  for (const MiscRow& r : kMiscRows)
    if (unboundMask(r)) showSpinText(*this, r);
}

// ---- edits ---------------------------------------------------------------------------

void TForm1::Edit30Change() {
  if (Updating || !MiscConfLoaded) return;
  // All bound edits of the page, whichever changed: a field whose text is no
  // valid number keeps its spin's previous position.
  for (const MiscRow& r : kMiscRows)
    if (r.bound && r.control == MiscControl::Edit) storeSpin(*this, r);
  ChangeCountdown = kCountdownStart;
}

void TForm1::UpDown35Click() { spinClick(*this, MiscField::MagDeclination); }
void TForm1::UpDown36Click() { spinClick(*this, MiscField::BatteryScale); }
void TForm1::UpDown37Click() { spinClick(*this, MiscField::BatteryWarning1); }
void TForm1::UpDown38Click() { spinClick(*this, MiscField::BatteryWarning2); }
void TForm1::UpDown39Click() { spinClick(*this, MiscField::BatteryCritical); }

void TForm1::MaskEdit2KeyDown(int key) { arrowKey(*this, key, MiscField::BatteryWarning1); }
void TForm1::MaskEdit3KeyDown(int key) { arrowKey(*this, key, MiscField::BatteryWarning2); }
void TForm1::MaskEdit4KeyDown(int key) { arrowKey(*this, key, MiscField::BatteryCritical); }
void TForm1::MaskEdit6KeyDown(int key) { arrowKey(*this, key, MiscField::MagDeclination); }

void TForm1::BatteryFieldExit(int n) {
  if (Updating) return;
  const QString typed = MaskEdit[n]->text();
  MaskEdit2Exit();   // a text that does not parse ends here, with its error box
  const MiscRow* row = nullptr;
  for (const MiscRow& r : kMiscRows)
    if (r.control == MiscControl::MaskEdit && r.n == n) row = &r;
  SpinButton* spin = UpDown[row->spin];
  const QString caption = QLatin1String(row->caption);
  if (row->bound) {
    ShowKeptValue(spin, typed, caption);
    return;
  }
  // A threshold: the spin held the typed tenths at its range's end.
  const int tenths = NumberText::T(typed);
  if (tenths < spin->Min() || tenths > spin->Max())
    ShowNotice(NumberText::KeptValue(caption, typed, true, shown(*row, spin->Min()), shown(*row, spin->Max()),
                                     shown(*row, spin->HeldPosition()), true));
}

void TForm1::MaskEdit2Exit() {
  if (Updating) return;
  // A text that does not parse ends the handler here (the error box shows
  // it): spins already set keep their new positions, nothing else changes.
  // The battery box's thresholds are read first, then the declination.
  for (bool battery : {true, false})
    for (const MiscRow& r : kMiscRows)
      if (unboundMask(r) && (r.box == MiscBox::Battery) == battery)
        UpDown[r.spin]->SetPosition(NumberText::T(MaskEdit[r.n]->text()));
  for (const MiscRow& r : kMiscRows)
    if (r.spin != 0 && r.control == MiscControl::MaskEdit) storeSpin(*this, r);
  ShowMiscConf();
  ChangeCountdown = kCountdownStart;
}
