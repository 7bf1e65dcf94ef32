// The I/O monitor page: RC inputs, motor and servo outputs as numbers and
// bars, and the gyro and accelerometer noise levels.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <span>

#include "app/Unit1.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/ProgressBar.h"
#include "platform/widgets/TrackBar.h"
#include "platform/widgets/ValueLabel.h"
#include "platform/Guarded.h"

namespace {

constexpr const char* kRcCaptions[14] = {"Roll", "Pitch", "Yaw",  "Thro", "Aux1", "Aux2", "Aux3",
                                         "Aux4", "Aux5",  "Aux6", "Aux7", "Aux8", "Aux9", "Au10"};

// Columns of a row: caption x, bar x, value x, and the value's start text.
struct Column {
  int captionX, captionW, barX, valueX;
  const char* start;
};
constexpr Column kRc{2, 25, 27, 93, "1500"};
constexpr Column kMotor{124, 15, 140, 205, "1000"};
constexpr Column kServo{235, 13, 250, 316, "1000"};

QLabel* label(QWidget* parent, const QString& name, const QString& text, int x, int y, int w, int h) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(x, y, w, h);
  return l;
}

// The labels that follow the replies.
TValueLabel* valueLabel(QWidget* parent, const QString& name, const QString& text, int x, int y, int w, int h) {
  auto* l = new TValueLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(x, y, w, h);
  return l;
}

TProgressBar* bar(QWidget* parent, const QString& name, int x, int y, int w, int h) {
  auto* b = new TProgressBar(parent);
  b->setObjectName(name);
  b->setGeometry(x, y, w, h);
  return b;
}

// Rows 1..n of one column, caption, value and bar, live or greyed. The labels
// take the disabled look; the bars keep taking clicks (a motor bar picks its
// motor for the test, on a closed port too).
void showRowsLive(QWidget* page, const QString& bars, std::span<QLabel* const> values,
                  std::span<TProgressBar* const> barRow, int n, bool live) {
  for (int r = 1; r <= n; ++r) {
    if (auto* caption = page->findChild<QLabel*>(QStringLiteral("%1Caption%2").arg(bars).arg(r),
                                                 Qt::FindDirectChildrenOnly))
      caption->setEnabled(live);
    values[r]->setEnabled(live);
    barRow[r]->SetLive(live);
  }
}

// Names of the rows and the motor test, for screen readers: each bar is
// named by its row, and its number label says which row it belongs to.
void describeMonitorPage(TForm1& f) {
  auto rows = [](std::span<QLabel* const> values, std::span<TProgressBar* const> bars, int n, auto name) {
    for (int r = 1; r <= n; ++r) {
      TForm1::Describe(bars[r], name(r));
      values[r]->setAccessibleDescription(name(r));
    }
  };
  rows(f.RcVal, f.RcBar, 14, [](int r) {
    if (r == 4) return QStringLiteral("Throttle input");
    return r <= 4 ? QLatin1String(kRcCaptions[r - 1]) + QStringLiteral(" input") : QStringLiteral("Aux%1 input").arg(r - 4);
  });
  rows(f.MotorVal, f.MotorBar, 8, [](int r) { return QStringLiteral("Motor %1 output").arg(r); });
  rows(f.ServoVal, f.ServoBar, 8, [](int r) { return QStringLiteral("Servo %1 output").arg(r); });
  TForm1::Describe(f.GyroBar, QStringLiteral("Gyro noise level"));
  TForm1::Describe(f.AccBar, QStringLiteral("ACC noise level"));
  f.GyroVal->setAccessibleDescription(QStringLiteral("Gyro noise level"));
  f.AccVal->setAccessibleDescription(QStringLiteral("ACC noise level"));
  TForm1::Describe(f.ComboBox[10], QStringLiteral("Motor to test"), QStringLiteral("Motor 1..8, or None"));
  TForm1::Describe(f.TrackBar1, QStringLiteral("Motor test speed"),
                   QStringLiteral("1000..2000 \u00B5s, never above Max Throttle"));
  f.CheckBox[17]->setAccessibleDescription(f.CheckBox[17]->toolTip());
  f.Label[44]->setAccessibleDescription(QStringLiteral("Motor test speed"));
}

}  // namespace

void TForm1::CreateMonitorPage() {
  auto row = [this](const Column& c, int r, const QString& caption, const QString& bars,
                    const QString& vals, QLabel** value, TProgressBar** b) {
    const int y = 8 + 16 * (r - 1);
    const int cx = (c.captionX == 2 && r == 14) ? 1 : c.captionX;
    label(Panel3, QStringLiteral("%1Caption%2").arg(bars).arg(r), caption, cx, y, c.captionW, 13);
    *b = bar(Panel3, bars + QString::number(r), c.barX, y + 1, 65, 12);
    TValueLabel* v = valueLabel(Panel3, vals + QString::number(r), QLatin1String(c.start), c.valueX, y, 24, 13);
    // The label paints what lies behind it itself: a new value repaints the
    // label alone, not the page and the frames behind it.
    v->SetOwnBackdrop(true);
    *value = v;
  };
  for (int r = 1; r <= 14; ++r)
    row(kRc, r, QLatin1String(kRcCaptions[r - 1]), QStringLiteral("RcBar"), QStringLiteral("RcVal"),
        &RcVal[r], &RcBar[r]);
  for (int r = 1; r <= 8; ++r) {
    row(kMotor, r, QStringLiteral("M%1").arg(r), QStringLiteral("MotorBar"), QStringLiteral("MotorVal"),
        &MotorVal[r], &MotorBar[r]);
    row(kServo, r, QStringLiteral("S%1").arg(r), QStringLiteral("ServoBar"), QStringLiteral("ServoVal"),
        &ServoVal[r], &ServoBar[r]);
  }

  auto* g = new QGroupBox(QStringLiteral("Motor Test "), Panel3);
  g->setObjectName(QStringLiteral("GroupBox5"));
  g->setGeometry(128, 138, 209, 90);
  GroupBox[5] = g;
  QLabel* gyroAcc = label(g, QStringLiteral("NoiseCaption1"), QStringLiteral("Gyro / ACC"), 104, 22, 54, 13);
  label(g, QStringLiteral("NoiseCaption2"), QStringLiteral("Noise level"), 105, 34, 52, 13);
  // The lines overlap by a pixel row; scaled up, the descenders of the first
  // reach into it, so the first lies above the second.
  gyroAcc->raise();
  GyroVal = valueLabel(g, QStringLiteral("GyroVal"), QStringLiteral("0"), 163, 9, 18, 13);
  AccVal = valueLabel(g, QStringLiteral("AccVal"), QStringLiteral("0"), 183, 9, 17, 13);
  GyroVal->setAlignment(Qt::AlignCenter);
  AccVal->setAlignment(Qt::AlignCenter);
  GyroBar = bar(g, QStringLiteral("GyroBar"), 167, 24, 12, 60);
  AccBar = bar(g, QStringLiteral("AccBar"), 187, 24, 12, 60);
  GyroBar->setOrientation(Qt::Vertical);
  AccBar->setOrientation(Qt::Vertical);

  // The motor test.
  ComboBox[10] = new TComboBox(false, g);
  ComboBox[10]->setObjectName(QStringLiteral("ComboBox10"));
  ComboBox[10]->setGeometry(8, 17, 65, 21);
  for (int k = 1; k <= 8; ++k) ComboBox[10]->addItem(QStringLiteral("Motor %1").arg(k));
  ComboBox[10]->SetItemIndex(-1);
  ComboBox[10]->SetText(QStringLiteral("None"));
  ComboBox[10]->setEnabled(false);

  CheckBox[17] = new QCheckBox(QStringLiteral("Enable"), g);
  CheckBox[17]->setObjectName(QStringLiteral("CheckBox17"));
  CheckBox[17]->setGeometry(8, 44, 57, 17);
  CheckBox[17]->setToolTip(QStringLiteral("Remove the propellers before testing motors."));

  TrackBar1 = new TTrackBar(g);
  TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
  TrackBar1->setGeometry(3, 65, 159, 17);
  TrackBar1->SetRange(1000, 2000);
  TrackBar1->SetPosition(1000);
  TrackBar1->setSingleStep(1);
  TrackBar1->setPageStep(1);
  TrackBar1->setTickPosition(QSlider::NoTicks);
  TrackBar1->setEnabled(false);

  Label[44] = valueLabel(g, QStringLiteral("Label44"), QStringLiteral("1000"), 71, 53, 29, 13);
  QFont bold = Label[44]->font();
  bold.setBold(true);
  Label[44]->setFont(bold);
  // The noise levels change on every motor-test reply and the slider's value
  // as it moves: each new value repaints its label alone, not the group box
  // behind it.
  for (QLabel* l : {GyroVal, AccVal, Label[44]}) static_cast<TValueLabel*>(l)->SetOwnBackdrop(true);

  setTabOrder(ComboBox[10], CheckBox[17]);
  setTabOrder(CheckBox[17], TrackBar1);
  describeMonitorPage(*this);

  // Events of the page.
  connect(TrackBar1, &TTrackBar::Change, this, Guarded(this, &TForm1::TrackBar1Change));
  connect(ComboBox[10], &TComboBox::Change, this, Guarded(this, &TForm1::ComboBox10Change));
  connect(CheckBox[17], &QCheckBox::toggled, this, Guarded(this, &TForm1::CheckBox17Click));
  for (int k = 1; k <= 8; ++k)
    connect(MotorBar[k], &TProgressBar::MouseDown, this, Guarded([this, k] { MotorBarMouseDown(k); }));

  ShowMonitorLiveness();
}

void TForm1::ShowMonitorLiveness() {
  if (!Panel3 || !CheckBox[17]) return;
  // What the poll cycle asks for on an open line (Timer1Timer): outputs and
  // channels, or during the motor test the sensors and the motors.
  const bool polled = ConnectionOpen;
  const bool motorTest = CheckBox[17]->isChecked();
  showRowsLive(Panel3, QStringLiteral("RcBar"), RcVal, RcBar, 14, polled && !motorTest);
  showRowsLive(Panel3, QStringLiteral("MotorBar"), MotorVal, MotorBar, 8, polled);
  showRowsLive(Panel3, QStringLiteral("ServoBar"), ServoVal, ServoBar, 8, polled && !motorTest);
  const bool noise = polled && motorTest;
  for (QLabel* l : {GyroVal, AccVal}) l->setEnabled(noise);
  for (TProgressBar* b : {GyroBar, AccBar}) b->SetLive(noise);
  for (const char* caption : {"NoiseCaption1", "NoiseCaption2"})
    if (auto* l = GroupBox[5]->findChild<QLabel*>(QLatin1String(caption))) l->setEnabled(noise);
}

void TForm1::InitMonitorBars() {
  // Maximum first: each bar starts at 0..100 and refuses a minimum above its
  // maximum, so raising the maximum first keeps every step valid.
  for (int i = 1; i <= 14; ++i) {
    RcBar[i]->SetMax(2100);
    RcBar[i]->SetPosition(1500);
    RcBar[i]->SetMin(900);
  }
  for (int i = 1; i <= 8; ++i) {
    for (TProgressBar* b : {MotorBar[i], ServoBar[i]}) {
      b->SetMax(2000);
      b->SetPosition(1000);
      b->SetMin(1000);
    }
  }
}

void TForm1::ShowValueRows(std::span<QLabel* const> labels, std::span<TProgressBar* const> bars, int n) {
  std::uint16_t values[proto::kRcChannelCount] = {};
  proto::decodeValues(Rx.RxPayload, n, values);
  for (int i = 1; i <= n; ++i) {
    const int value = values[i - 1];
    labels[i]->setText(value == 0 ? QStringLiteral("OFF") : QString::number(value));
    TProgressBar* b = bars[i];
    int shown = value;
    if (shown < b->Min()) shown = b->Min();
    if (shown > b->Max()) shown = b->Max();
    b->SetPosition(shown);
  }
}

void TForm1::ShowNoiseLevels() {
  const NoiseFilter::Shown shown = Noise.Apply(Rx.RxPayload);
  AccVal->setText(QString::number(shown.acc));
  AccBar->SetPosition(shown.acc);
  GyroVal->setText(QString::number(shown.gyro));
  GyroBar->SetPosition(shown.gyro);
}
