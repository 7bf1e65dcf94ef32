// The servo configuration page: eight rows of pulse range, midpoint source
// and rate, the servo reply that fills them, and the rebuilding of ServoConf
// from the page after every change.

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <cstring>
#include <utility>

#include "app/Unit1.h"
#include "config/FieldExit.h"
#include "config/UpdatingScope.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/ProgressBar.h"
#include "platform/widgets/SpinButton.h"
#include "platform/Guarded.h"

namespace {

// Row k (1..8) of the page is servo Sk. Its controls by number:
//   Min  Edit/UpDown 3k-2   Max  Edit/UpDown 3k-1   Rate  Edit/UpDown 3k
//   midpoint ComboBox k+1 with UpDown k+24          boxes CheckBox 2k-1 (bit 0), 2k (bit 1)
int minNo(int k) { return 3 * k - 2; }
int maxNo(int k) { return 3 * k - 1; }
int rateNo(int k) { return 3 * k; }
int comboNo(int k) { return k + 1; }
int midSpinNo(int k) { return k + 24; }
int leftBoxNo(int k) { return 2 * k - 1; }
int rightBoxNo(int k) { return 2 * k; }

// Column lefts in panel coordinates; each spin sits right of its buddy.
constexpr int kLabelX = 7, kMinX = 33, kMaxX = 96, kMidX = 161, kRateX = 244;
constexpr int kLeftBoxX = 309, kRightBoxX = 327;
constexpr int kEditW = 40, kComboW = 59, kSpinW = 16, kRowH = 21, kBoxSize = 17;
constexpr int kCaptionY = 16, kCaptionH = 13;

// Start values; the spins' ranges differ by servo.
constexpr int kMinStart = 1020, kMaxStart = 2000, kMidStart = 1500, kRateStart = 0;
constexpr int kPulseStep = 5, kRateStep = 1;
constexpr int kRangeEditLength = 4;

// The spins' ranges are kServoSpinRanges, shared with the command-line program.
struct ServoRow {
  int label;
  const char* hint;
  int y;
  bool hiddenRightBox;    // S1..S3 use a single box
  void (TForm1::*boxClick)();
};

constexpr ServoRow kRows[kServoCount] = {
    {1, "Camera PITCH", 36, true, &TForm1::CheckBox1Click},
    {7, "Camera ROLL", 60, true, &TForm1::CheckBox3Click},
    {8, "CamTRIG", 83, true, &TForm1::CheckBox5Click},
    {9, nullptr, 106, false, &TForm1::CheckBox7Click},
    {10, nullptr, 130, false, &TForm1::CheckBox10Click},
    {11, nullptr, 153, false, &TForm1::CheckBox11Click},
    {12, nullptr, 175, false, &TForm1::CheckBox13Click},
    {13, nullptr, 199, false, &TForm1::CheckBox16Click},
};

// What the "Revers" column does, row by row (ShowDirectionBoxes and the box handlers).
constexpr const char* kReversHint =
    "S1, S2: reverse the servo (a negative rate). S3: one flag, the rate 0 or 1. "
    "S4-S8: two flags, left bit 0 and right bit 1, the rate 0..3 (a rate above 3 shows both clear).";

struct ColumnCaption {
  int label;
  const char* text;
  int x, w;
  const char* hint;
};

constexpr ColumnCaption kCaptions[] = {
    {2, "Min", kMinX, kEditW + kSpinW, nullptr},
    {3, "Max", kMaxX, kEditW + kSpinW, nullptr},
    {4, "Midpoint", kMidX, kComboW + kSpinW, "Click Down for control via AUX channel."},
    {5, "Rate", kRateX, kEditW + kSpinW, nullptr},
    {6, "Revers", kLeftBoxX - 4, 2 * kBoxSize + 5, kReversHint},
};

constexpr int kMidpointVisibleItems = 4;

constexpr int kS3 = 2;   // the camera trigger: its midpoint is an interval, never clamped


template <class W>
W* place(W* w, const QString& name, int x, int y, int width, int height) {
  w->setObjectName(name);
  w->setGeometry(x, y, width, height);
  return w;
}

QString numbered(const char* prefix, int n) { return QLatin1String(prefix) + QString::number(n); }

// Names and descriptions of the page's controls, for screen readers and
// tooltips, from the rows' ranges.
void describeServoPage(TForm1& f) {
  const QString us = QStringLiteral(" \u00B5s");
  for (int k = 1; k <= kServoCount; ++k) {
    const ServoSpinRanges& range = kServoSpinRanges[k - 1];
    const QString row = QStringLiteral("S%1").arg(k);
    const QString pulses = QStringLiteral("%1..%2").arg(range.pulseLo).arg(range.pulseHi) + us;
    TForm1::Describe(f.Edit[minNo(k)], row + QStringLiteral(" Min"), pulses + QStringLiteral(", the low end of the pulse range"));
    TForm1::Describe(f.Edit[maxNo(k)], row + QStringLiteral(" Max"), pulses + QStringLiteral(", the high end of the pulse range"));
    const QString mid = QStringLiteral("%1..%2").arg(range.midLo).arg(range.midHi);
    TForm1::Describe(f.ComboBox[comboNo(k)], row + QStringLiteral(" Midpoint"),
                     k - 1 == kS3 ? QStringLiteral("CamTrig Interval in msec. ") + mid +
                                        QStringLiteral(", or an input channel from the list")
                                  : mid + us + QStringLiteral(" within Min..Max, or an input channel from the list"));
    const QString rate = QStringLiteral("%1..%2").arg(range.rateLo).arg(range.rateHi);
    QString rateNote = QStringLiteral(", the flags of its Revers boxes as 0..3");
    if (kRows[k - 1].hiddenRightBox) rateNote = k - 1 == kS3 ? QStringLiteral(", the flag of its Revers box")
                                                              : QStringLiteral("; negative reverses the servo");
    TForm1::Describe(f.Edit[rateNo(k)], row + QStringLiteral(" Rate"), rate + rateNote);
    TForm1::Describe(f.UpDown[minNo(k)], row + QStringLiteral(" Min arrows"));
    TForm1::Describe(f.UpDown[maxNo(k)], row + QStringLiteral(" Max arrows"));
    TForm1::Describe(f.UpDown[midSpinNo(k)], row + QStringLiteral(" Midpoint arrows"));
    TForm1::Describe(f.UpDown[rateNo(k)], row + QStringLiteral(" Rate arrows"));
    QCheckBox* left = f.CheckBox[leftBoxNo(k)];
    QCheckBox* right = f.CheckBox[rightBoxNo(k)];
    if (k - 1 < kS3) {
      TForm1::Describe(left, row + QStringLiteral(" Revers"),
                       QStringLiteral("Reverses %1: ticked makes its rate negative, clear positive; the size stays").arg(row));
      TForm1::Describe(right, row + QStringLiteral(" Revers, unused"));
    } else if (k - 1 == kS3) {
      TForm1::Describe(left, row + QStringLiteral(" Revers"),
                       QStringLiteral("%1's flag: ticked sets its rate to 1, clear to 0").arg(row));
      TForm1::Describe(right, row + QStringLiteral(" Revers bit 1, unused"));
    } else {
      TForm1::Describe(left, row + QStringLiteral(" Revers bit 0"),
                       QStringLiteral("%1's flag in bit 0: ticked adds 1; with the right box it sets the rate to 0..3").arg(row));
      TForm1::Describe(right, row + QStringLiteral(" Revers bit 1"),
                       QStringLiteral("%1's flag in bit 1: ticked adds 2; with the left box it sets the rate to 0..3").arg(row));
    }
  }
}

}  // namespace

void TForm1::CreateServoPage() {
  QFont bold = Panel1->font();
  bold.setBold(true);

  for (const ColumnCaption& c : kCaptions) {
    auto* l = place(new QLabel(QLatin1String(c.text), Panel1), numbered("Label", c.label), c.x, kCaptionY,
                    c.w, kCaptionH);
    l->setFont(bold);
    l->setAlignment(Qt::AlignCenter);
    if (c.hint) l->setToolTip(QLatin1String(c.hint));
    Label[c.label] = l;
  }

  auto makeEdit = [this](int n, int x, int y, int start, int maxLength) {
    auto* e = place(new QLineEdit(QString::number(start), Panel1), numbered("Edit", n), x, y, kEditW, kRowH);
    if (maxLength > 0) e->setMaxLength(maxLength);
    Edit[n] = e;
    return e;
  };
  auto makeSpin = [this](int n, int x, int y, int lo, int hi, int step, int start) {
    auto* s = place(new SpinButton(Panel1), numbered("UpDown", n), x, y, kSpinW, kRowH);
    s->SetRange(lo, hi);
    s->SetIncrement(step);
    s->SetPosition(start);   // no buddy yet: writes nothing
    UpDown[n] = s;
    return s;
  };
  auto makeBox = [this](int n, int x, int y) {
    auto* b = place(new QCheckBox(Panel1), numbered("CheckBox", n), x, y, kBoxSize, kBoxSize);
    CheckBox[n] = b;
    return b;
  };

  QStringList items;
  for (const char* item : kMidpointItemNames) items << QLatin1String(item);

  for (int k = 1; k <= kServoCount; ++k) {
    const ServoRow& r = kRows[k - 1];
    const ServoSpinRanges& range = kServoSpinRanges[k - 1];

    auto* l = place(new QLabel(QStringLiteral("S%1").arg(k), Panel1), numbered("Label", r.label), kLabelX, r.y,
                    kMinX - kLabelX, kRowH);
    l->setFont(bold);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (r.hint) l->setToolTip(QLatin1String(r.hint));
    Label[r.label] = l;

    makeSpin(minNo(k), kMinX + kEditW, r.y, range.pulseLo, range.pulseHi, kPulseStep, kMinStart)
        ->SetBuddy(makeEdit(minNo(k), kMinX, r.y, kMinStart, kRangeEditLength));
    makeSpin(maxNo(k), kMaxX + kEditW, r.y, range.pulseLo, range.pulseHi, kPulseStep, kMaxStart)
        ->SetBuddy(makeEdit(maxNo(k), kMaxX, r.y, kMaxStart, kRangeEditLength));

    auto* combo = place(new TComboBox(true, Panel1), numbered("ComboBox", comboNo(k)), kMidX, r.y, kComboW, kRowH);
    combo->addItems(items);
    combo->setMaxVisibleItems(kMidpointVisibleItems);
    combo->SetItemIndex(-1);
    combo->SetText(QString::number(kMidStart));
    ComboBox[comboNo(k)] = combo;
    makeSpin(midSpinNo(k), kMidX + kComboW, r.y, range.midLo, range.midHi, kPulseStep, kMidStart)->SetBuddy(combo);

    makeSpin(rateNo(k), kRateX + kEditW, r.y, range.rateLo, range.rateHi, kRateStep, kRateStart)
        ->SetBuddy(makeEdit(rateNo(k), kRateX, r.y, kRateStart, 0));

    makeBox(leftBoxNo(k), kLeftBoxX, r.y);
    makeBox(rightBoxNo(k), kRightBoxX, r.y)->setVisible(!r.hiddenRightBox);
  }

  // Keyboard order: row by row, left to right (the spins take no focus).
  QWidget* previous = nullptr;
  for (int k = 1; k <= kServoCount; ++k) {
    QWidget* row[] = {Edit[minNo(k)], Edit[maxNo(k)], ComboBox[comboNo(k)], Edit[rateNo(k)],
                      CheckBox[leftBoxNo(k)], kRows[k - 1].hiddenRightBox ? nullptr : CheckBox[rightBoxNo(k)]};
    for (QWidget* w : row) {
      if (!w) continue;
      if (previous) setTabOrder(previous, w);
      previous = w;
    }
  }
  describeServoPage(*this);

  // Events of the page. The Min, Max and Rate spins have no handler: their
  // changes arrive through their buddy edits.
  for (int n = 1; n <= 3 * kServoCount; ++n) connect(Edit[n], &QLineEdit::textChanged, this, Guarded(this, &TForm1::Edit1Change));
  for (int k = 1; k <= kServoCount; ++k) {
    connect(ComboBox[comboNo(k)], &TComboBox::Change, this, Guarded(this, &TForm1::Edit1Change));
    connect(UpDown[midSpinNo(k)], &SpinButton::Click, this, Guarded(this, &TForm1::UpDown25Click));
    for (int box : {leftBoxNo(k), rightBoxNo(k)})
      connect(CheckBox[box], &QCheckBox::clicked, this, Guarded(this, kRows[k - 1].boxClick));
  }
  // A field left showing text its spin did not take shows the recorded value
  // again ("S2 Max" and the like name it in the status line); a midpoint
  // combo only while it names no item.
  for (int k = 1; k <= kServoCount; ++k) {
    const QString row = Label[kRows[k - 1].label]->text() + QLatin1Char(' ');
    for (const std::pair<int, int>& column : {std::pair{minNo(k), 2}, {maxNo(k), 3}, {rateNo(k), 5}})
      WhenLeft(Edit[column.first], [this, n = column.first, field = row + Label[column.second]->text()] {
        ShowKeptValue(UpDown[n], Edit[n]->text(), field);
      });
    TComboBox* combo = ComboBox[comboNo(k)];
    WhenLeft(combo, [this, combo, spin = UpDown[midSpinNo(k)], field = row + Label[4]->text()] {
      if (combo->ItemIndex() < 0) ShowKeptValue(spin, combo->Text(), field);
    });
  }
}

void TForm1::LoadServoRecord(int index) { CurServo = UnpackServoRecord(ServoConf, index); }
void TForm1::StoreServoRecord(int index) { PackServoRecord(ServoConf, index, CurServo); }

void TForm1::ShowDirectionBoxes(int index) {
  const int k = index + 1;
  if (index < 2) {
    // A signed rate: the box shows its sign.
    CheckBox[leftBoxNo(k)]->setChecked(static_cast<std::int8_t>(CurServo.Rate) < 0);
    return;
  }
  // Two flags; a byte that is not a pair of flags shows neither.
  const bool flags = CurServo.Rate <= 3;
  CheckBox[leftBoxNo(k)]->setChecked(flags && (CurServo.Rate & 1));
  CheckBox[rightBoxNo(k)]->setChecked(flags && (CurServo.Rate & 2));
}

void TForm1::ApplyServoConfReply() {
  // A short reply leaves zeros: the parser clears the payload before each reply.
  std::memcpy(ServoConf, Rx.RxPayload, proto::kServoConfSize);
  ServoConfLoaded = 1;
  TabControl1Change();

  for (int i = 0; i < kServoCount; ++i) {
    const int k = i + 1;
    LoadServoRecord(i);
    UpDown[minNo(k)]->SetPosition(CurServo.Min);
    UpDown[maxNo(k)]->SetPosition(CurServo.Max);
    UpDown[rateNo(k)]->SetPosition(static_cast<std::int8_t>(CurServo.Rate));
    // A field may still show text typed while nothing was loaded, which its
    // spin never took; the reply replaces it too.
    for (int n : {minNo(k), maxNo(k), rateNo(k)}) UpDown[n]->ShowPosition();

    TComboBox* combo = ComboBox[comboNo(k)];
    SpinButton* midSpin = UpDown[midSpinNo(k)];
    if (CurServo.Middle >= kMidpointFirstValue) {
      combo->SetItemIndex(-1);
      midSpin->SetPosition(CurServo.Middle);
      // The value as received, also when the spin holds it at an end.
      combo->SetText(QString::number(CurServo.Middle));
    } else if (const int item = MidpointItem(CurServo.Middle); item >= 0) {
      combo->SetItemIndex(item);
    } else {
      // A source below every item: the combo shows the value the next change
      // will record.
      combo->SetItemIndex(-1);
      combo->SetText(QString::number(midSpin->Position()));
    }

    ShowDirectionBoxes(i);

    // The bars widen to the configured range, never narrow below 1000..2000.
    TProgressBar* bar = ServoBar[k];
    if (CurServo.Max > 2000) bar->SetMax(CurServo.Max);
    if (CurServo.Min < 1000) bar->SetMin(CurServo.Min);
    bar->SetPosition(CurServo.Min + (CurServo.Max - CurServo.Min) / 2);
  }

  ShowStatus(QStringLiteral("Servo Configuration readed..."));
}

void TForm1::Edit1Change() {
  if (Updating || !ServoConfLoaded) return;

  for (int i = 0; i < kServoCount; ++i) {
    const int k = i + 1;
    SpinButton* minSpin = UpDown[minNo(k)];
    SpinButton* maxSpin = UpDown[maxNo(k)];
    SpinButton* midSpin = UpDown[midSpinNo(k)];
    {
      const UpdatingScope correcting(Updating);
      if (maxSpin->Position() <= minSpin->Position()) maxSpin->SetPosition(minSpin->Position() + 1);
    }
    CurServo.Min = static_cast<std::int16_t>(minSpin->Position());
    CurServo.Max = static_cast<std::int16_t>(maxSpin->Position());
    CurServo.Rate = static_cast<std::uint8_t>(UpDown[rateNo(k)]->Position() & 0xFF);

    const int item = ComboBox[comboNo(k)]->ItemIndex();
    if (item >= 0) {
      CurServo.Middle = MidpointFromItem(item);
    } else {
      if (i != kS3) {
        const UpdatingScope correcting(Updating);
        if (midSpin->Position() < CurServo.Min) midSpin->SetPosition(CurServo.Min);
        if (midSpin->Position() > CurServo.Max) midSpin->SetPosition(CurServo.Max);
      }
      CurServo.Middle = static_cast<std::int16_t>(midSpin->Position());
    }

    StoreServoRecord(i);
    const UpdatingScope redrawing(Updating);
    ShowDirectionBoxes(i);
  }
  ChangeCountdown = kCountdownStart;
}

void TForm1::UpDown25Click() { Edit1Change(); }

namespace {

// S1 and S2: the box sets the sign of the rate and keeps its magnitude.
void setRateSign(SpinButton* spin, const QCheckBox* box) {
  int v = spin->Position();
  if (box->isChecked() && v > 0) v = -v;
  if (!box->isChecked() && v < 0) v = -v;
  spin->SetPosition(v);
}

// S3..S8: the boxes are the rate's two flags.
void setRateFlags(SpinButton* spin, const QCheckBox* bit0, const QCheckBox* bit1) {
  spin->SetPosition((bit0->isChecked() ? 1 : 0) + (bit1->isChecked() ? 2 : 0));
}

}  // namespace

// The new rate reaches ServoConf through the spin's buddy edit and Edit1Change.
void TForm1::CheckBox1Click() {
  if (!Updating) setRateSign(UpDown[3], CheckBox[1]);
}
void TForm1::CheckBox3Click() {
  if (!Updating) setRateSign(UpDown[6], CheckBox[3]);
}
void TForm1::CheckBox5Click() {
  if (!Updating) setRateFlags(UpDown[9], CheckBox[5], CheckBox[6]);
}
void TForm1::CheckBox7Click() {
  if (!Updating) setRateFlags(UpDown[12], CheckBox[7], CheckBox[8]);
}
void TForm1::CheckBox10Click() {
  if (!Updating) setRateFlags(UpDown[15], CheckBox[9], CheckBox[10]);
}
void TForm1::CheckBox11Click() {
  if (!Updating) setRateFlags(UpDown[18], CheckBox[11], CheckBox[12]);
}
void TForm1::CheckBox13Click() {
  if (!Updating) setRateFlags(UpDown[21], CheckBox[13], CheckBox[14]);
}
void TForm1::CheckBox16Click() {
  if (!Updating) setRateFlags(UpDown[24], CheckBox[15], CheckBox[16]);
}
