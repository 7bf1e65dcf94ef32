// The window frame: caption, size, the tab control with its prompt lines and
// the three page panels, the connection column on the right, the status bar,
// the timers, and the keyboard order.

#include "app/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "app/TabControl.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"
#include "platform/serial/TAfComPort.h"
#include "platform/serial/TAfPortComboBox.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/RadioGroup.h"
#include "platform/Guarded.h"

namespace {

// The layout is drawn for a narrow sans face at 11 pixels. Its tightest texts,
// with the room their places leave them in the default style (a value label
// of the monitor, a caption up to the edit beside it, the baud box's text
// beside its arrow, a button's caption inside its bevel).
struct TightText {
  const char* text;
  int room;
  bool bold;
};
constexpr TightText kTightTexts[] = {
    {"Baud Rate", 46, false},    {"EEPROM WRITE", 84, false},     {"Failsafe Throttle", 78, false},
    {"Receiver RSSI", 74, false}, {"Gyro / ACC", 54, false},       {"Noise level", 52, false},
    {"2000", 24, false},          {"Aux9", 25, false},             {"Pitch", 25, false},
    {"M8", 15, false},            {"S8", 13, false},               {"Motor 8", 40, false},
    {"Revers", 39, false},        {"Enable", 37, false},           {"1000", 29, true},
};

bool fitsTightTexts(const QFont& f) {
  const QFontMetrics regular(f);
  QFont b = f;
  b.setBold(true);
  const QFontMetrics bold(b);
  for (const TightText& t : kTightTexts)
    if ((t.bold ? bold : regular).horizontalAdvance(QLatin1String(t.text)) > t.room) return false;
  return true;
}

// The narrow face the layout is drawn for, where it is installed (it fits by
// construction, so nothing is measured: measuring would load its bold face
// before the first frame). Otherwise the first installed face of the list
// that fits the tightest texts; a face too wide as it is is narrowed by the
// toolkit, step by step, before the next one is tried.
QFont windowFont() {
  const char* const faces[] = {"Liberation Sans Narrow", "MS Sans Serif", "Liberation Sans", "DejaVu Sans",
                               nullptr /* the desktop's default face */};
  const int stretches[] = {QFont::AnyStretch, QFont::SemiCondensed, QFont::Condensed, QFont::ExtraCondensed};
  QFont narrowest;
  for (const char* face : faces) {
    if (face && !QFontDatabase::hasFamily(QLatin1String(face))) continue;
    QFont f;
    if (face) f.setFamilies({QLatin1String(face)});
    f.setPixelSize(11);
    if (face == faces[0]) return f;
    for (int stretch : stretches) {
      f.setStretch(stretch);
      if (fitsTightTexts(f)) return f;
    }
    narrowest = f;
  }
  return narrowest;
}

template <class W>
W* place(W* w, const char* name, int x, int y, int width = -1, int height = -1) {
  w->setObjectName(QLatin1String(name));
  if (width < 0) {
    w->adjustSize();
    w->move(x, y);
  } else {
    w->setGeometry(x, y, width, height);
  }
  return w;
}

// The right column, the tabs and the status line, for screen readers. The
// buttons and the profiles are named by their captions.
void describeFrame(TForm1& f) {
  // The tab bar is heard as its current tab, each tab by its caption.
  // The picker's tooltip is its own: the devices, or why none is listed.
  TForm1::Describe(f.AfPortComboBox1, QStringLiteral("COM Port"));
  TForm1::Describe(f.ComboBox[1], QStringLiteral("Baud Rate"),
                   QStringLiteral("%1..%2 baud, the rate the port opens at")
                       .arg(SerialLine::kBaudRates[0])
                       .arg(SerialLine::kBaudRates[SerialLine::kBaudRateCount - 1]));
  f.Button2->setAccessibleName(QStringLiteral("Read Config"));
  for (int i = 0; i < f.RadioGroup1->Items().size(); ++i)
    f.RadioGroup1->Item(i)->setAccessibleDescription(
        QStringLiteral("Switches the controller to profile %1 and reads it").arg(i + 1));
  // Its text is its name, so each new text is announced (ShowStatus).
  f.StatusBar1->setAccessibleDescription(QStringLiteral("Status line"));
}

}  // namespace

void TForm1::Describe(QWidget* control, const QString& name, const QString& description) {
  control->setAccessibleName(name);
  if (!description.isEmpty()) {
    control->setAccessibleDescription(description);
    control->setToolTip(description);
  }
  if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit())
    Describe(combo->lineEdit(), name, description);
}

TForm1::TForm1(QWidget* parent) : TForm1(PageBuild::AtOnce, parent) {}

TForm1::TForm1(PageBuild pages, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  CreateFrame();
  if (pages == PageBuild::AtOnce) EnsurePages();
  // Watches the application's input: the first input builds the pages, if
  // the frame has not, and Escape anywhere in the window stops the motors.
  qApp->installEventFilter(this);
  // The creation event: the stored settings, then the monitor bars. An error
  // there is shown and the window opens anyway.
  ErrorBox::Run([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::CreateFrame() {
  setWindowTitle(QStringLiteral("KVX Trimdeck  v0.7"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(473, 294);
  move(428, 272);   // kept on a small screen when first shown
  // The application's font too: a control laying out its first text in
  // another font would load one more face at start.
  QApplication::setFont(windowFont());
  setFont(windowFont());

  TabControl1 = place(new TTabControl(this), "TabControl1", 0, 0, 353, 271);
  {
    const QSignalBlocker quiet(TabControl1->Tabs());
    TabControl1->Tabs()->addTab(QStringLiteral("Servo Setup"));
    TabControl1->Tabs()->addTab(QStringLiteral("Misc Setup"));
    TabControl1->Tabs()->addTab(QStringLiteral("I/O Monitor"));
    TabControl1->Tabs()->setCurrentIndex(kServoTab);
  }

  QFont prompt = font();
  prompt.setPixelSize(24);
  prompt.setBold(true);
  for (auto [n, text, x, y] : {std::tuple{14, "Connect Korvex", 72, 80},
                               std::tuple{15, "And read configuration.", 38, 112}}) {
    auto* l = new QLabel(QLatin1String(text), TabControl1);
    l->setFont(prompt);
    // A palette, not a style sheet: a sheet brings its own style along.
    QPalette green = l->palette();
    green.setColor(QPalette::WindowText, QColor(0x00, 0x80, 0x00));
    l->setPalette(green);
    Label[n] = place(l, n == 14 ? "Label14" : "Label15", x, y);
  }
  // The pages lie above the prompt lines, which show while no page does.
  Panel1 = place(new QFrame(TabControl1), "Panel1", 3, 23, 346, 242);
  Panel2 = place(new QFrame(TabControl1), "Panel2", 3, 22, 346, 245);
  Panel3 = place(new QFrame(TabControl1), "Panel3", 3, 24, 347, 241);
  for (QFrame* p : {Panel1, Panel2, Panel3}) {
    p->setFrameShape(QFrame::NoFrame);
    p->setAutoFillBackground(true);
    p->hide();
  }

  GroupBox[1] = place(new QGroupBox(QStringLiteral("COM Port"), this), "GroupBox1", 369, 16, 89, 100);
  AfPortComboBox1 = place(new TAfPortComboBox(GroupBox[1]), "AfPortComboBox1", 8, 18, 73, 22);
  AfPortComboBox1->SetMaxComPorts(32);
  InstallPort(new TAfComPort(this));
  ComboBox[1] = place(new TComboBox(true, GroupBox[1]), "ComboBox1", 8, 43, 73, 21);
  for (int rate : SerialLine::kBaudRates) ComboBox[1]->addItem(QString::number(rate));
  ComboBox[1]->SetItemIndex(-1);
  ComboBox[1]->SetText(QStringLiteral("Baud Rate"));
  ComboBox[1]->SetItemTextsOnly(true);   // it shows the rate the port opens at
  Button1 = place(new QPushButton(QStringLiteral("Open"), GroupBox[1]), "Button1", 9, 70, 72, 23);
  QFont small = font();
  small.setPixelSize(9);
  Button1->setFont(small);

  RadioGroup1 = place(new TRadioGroup(this), "RadioGroup1", 370, 122, 89, 64);
  RadioGroup1->setTitle(QStringLiteral("Current Profile"));
  QStringList profiles;   // "Profile 1" .. "Profile 3"
  for (int p = 1; p <= proto::kProfileCount; ++p) profiles << QStringLiteral("Profile %1").arg(p);
  RadioGroup1->SetItems(profiles);
  RadioGroup1->setEnabled(false);
  Button2 = place(new QPushButton(QStringLiteral(" Read Config"), this), "Button2", 368, 204, 93, 25);
  Button2->setEnabled(false);
  Button3 = place(new QPushButton(QStringLiteral("EEPROM WRITE"), this), "Button3", 369, 237, 92, 25);
  Button3->setEnabled(false);

  StatusBar1 = place(new QLabel(this), "StatusBar1", 0, 275, 473, 19);
  QFont bold = font();
  bold.setBold(true);
  StatusBar1->setFont(bold);
  StatusBar1->setFrameShape(QFrame::Panel);
  StatusBar1->setFrameShadow(QFrame::Sunken);
  StatusBar1->setIndent(2);

  Timer1 = new TTimer(100, this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer2 = new TTimer(2000, this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  ReplyWatch = new TTimer(1000, this);
  ReplyWatch->setObjectName(QStringLiteral("ReplyWatch"));
  ReplyWatch->SetSingleShot(true);

  // Ctrl+Tab and Ctrl+Shift+Tab step through the tabs, round, as a tab
  // control does; the change handler runs as for a click. (Shift+Tab arrives
  // as Backtab, which the shortcut takes for Shift+Tab.)
  auto* nextTab = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
  auto* previousTab = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);

  // Events of the frame and the connection column.
  connect(TabControl1, &TTabControl::Change, this, Guarded(this, &TForm1::TabControl1Change));
  connect(AfPortComboBox1, &TAfPortComboBox::Change, this, Guarded(this, &TForm1::AfPortComboBox1Change));
  connect(AfPortComboBox1, &TAfPortComboBox::Exit, this, Guarded(this, &TForm1::AfPortComboBox1Change));
  connect(ComboBox[1], &TComboBox::Change, this, Guarded(this, &TForm1::ComboBox1Change));
  connect(Button1, &QPushButton::clicked, this, Guarded(this, &TForm1::Button1Click));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &TForm1::Button2Click));
  connect(Button3, &QPushButton::clicked, this, Guarded(this, &TForm1::Button3Click));
  connect(RadioGroup1, &TRadioGroup::Click, this, Guarded(this, &TForm1::RadioGroup1Click));
  connect(Timer1, &TTimer::Timer, this, Guarded(this, &TForm1::Timer1Timer));
  connect(Timer2, &TTimer::Timer, this, Guarded(this, &TForm1::Timer2Timer));
  connect(ReplyWatch, &TTimer::Timer, this, Guarded(this, &TForm1::ReplyWatchTimeout));
  connect(nextTab, &QShortcut::activated, this, Guarded([this] {
    TabControl1->SetTabIndex((TabIndex() + 1) % TabControl1->Tabs()->count());
  }));
  connect(previousTab, &QShortcut::activated, this, Guarded([this] {
    const int n = TabControl1->Tabs()->count();
    TabControl1->SetTabIndex((TabIndex() + n - 1) % n);
  }));

  describeFrame(*this);
}

void TForm1::SetTabOrder() {
  // The pages' own orders are set where they are built. The pages lie on the
  // tab control, so the shown page's controls take its place in the order:
  // the tabs, the page, then the port group, the buttons and the profiles.
  // Run once the pages exist: the window's chain then runs from the tabs
  // through the pages, and the right column goes after the last control
  // that takes the focus by Tab.
  QWidget* last = previousInFocusChain();
  while (last != this && !(last->focusPolicy() & Qt::TabFocus)) last = last->previousInFocusChain();
  std::vector<QWidget*> order = {last, AfPortComboBox1, ComboBox[1], Button1, Button2, Button3};
  // The group takes no focus itself; its buttons do.
  for (int i = 0; i < RadioGroup1->Items().size(); ++i) order.push_back(RadioGroup1->Item(i));
  for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

void TForm1::InstallPort(SerialLine* line) {
  SerialLine* old = AfComPort1;
  line->setParent(this);
  line->setObjectName(QStringLiteral("AfComPort1"));
  if (old) {
    old->Close();
    line->SetBaudRate(old->BaudRate());
    line->SetComNumber(old->ComNumber());
    delete old;
  }
  AfComPort1 = line;
  AfPortComboBox1->SetComPort(line);
  connect(line, &SerialLine::DataRecived, this, Guarded(this, &TForm1::AfComPort1DataRecived));
  connect(line, &SerialLine::DeviceLost, this, Guarded(this, &TForm1::AfComPort1DeviceLost));
}

int TForm1::TabIndex() const { return TabControl1->TabIndex(); }

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing the window closes the port; unsent bytes are discarded. Nothing
  // is saved. A running motor test is stopped on the line first, and the
  // window closes however that ends.
  event->accept();
  // At the toolkit's edge: an error is shown here, not passed through it.
  std::exception_ptr error;
  try {
    StopMotorTestOnTheLine();
  } catch (...) {
    error = std::current_exception();
  }
  Timer1->SetEnabled(false);
  AfComPort1->Close();
  if (error) ErrorBox::ShowException(error);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_placed) return;
  m_placed = true;
  // The frame around the window is known once the window is on screen.
  QTimer::singleShot(0, this, &TForm1::KeepOnScreen);
}

void TForm1::KeepOnScreen() {
  // The first position suits a large screen; on a small one (a field laptop,
  // a scaled display) the window moves just enough for all of it, frame
  // included, to lie on the screen's free area.
  // The top-level window: this one, or the one that holds it under a menu bar.
  QWidget* w = window();
  const QScreen* s = w->screen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  const QRect frame = w->frameGeometry();
  QPoint to = frame.topLeft();
  if (frame.right() > area.right()) to.setX(area.right() + 1 - frame.width());
  if (frame.bottom() > area.bottom()) to.setY(area.bottom() + 1 - frame.height());
  to.setX(std::max(to.x(), area.left()));
  to.setY(std::max(to.y(), area.top()));
  if (to != frame.topLeft()) w->move(to);
}

// ---- the pages, built with the window or right after its first frame ---------

void TForm1::EnsurePages() {
  if (m_pagesBuilt) return;
  // Each page wires its events last, so building runs no handler.
  CreateServoPage();
  CreateMiscPage();
  CreateMonitorPage();
  SetTabOrder();
  // The program's icon, for this window, its message boxes and the task bar.
  // Drawing it takes the SVG plugin, over a millisecond: it comes with the
  // pages, after the first frame.
  qApp->setWindowIcon(QIcon(QStringLiteral(":/trimdeck.svg")));
  m_pagesBuilt = true;
  if (m_barRangesDue) InitMonitorBars();
  m_barRangesDue = false;
}

void TForm1::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // Queued: the pages are built once this frame has been painted and shown.
  if (m_pagesBuilt || m_pagesQueued) return;
  m_pagesQueued = true;
  QMetaObject::invokeMethod(this, &TForm1::EnsurePages, Qt::QueuedConnection);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Installed on the application: no key, click, wheel or pointer movement
  // is handled before the pages exist. The pointer crossing into the window
  // as it appears is not the user's doing.
  if (!m_pagesBuilt && event->isInputEvent()) {
    const QEvent::Type t = event->type();
    if (t != QEvent::Enter && t != QEvent::Leave && t != QEvent::HoverEnter && t != QEvent::HoverLeave) EnsurePages();
  }
  // Escape stops the motors before the control it goes to sees it, and then
  // goes on to that control as ever (a masked field still abandons the
  // typing, an open list still closes). A key the control does not take is
  // offered to its parents too; stopping twice does nothing more.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // The window's own controls and the lists and boxes they open, and,
    // under the menu bar, the menus, dialogs and boxes of the window that
    // holds this one.
    for (auto* w = qobject_cast<QWidget*>(watched); w; w = w->parentWidget())
      if (w == this || w == window()) {
        EscapeStop();
        break;
      }
  }
  return QWidget::eventFilter(watched, event);
}
