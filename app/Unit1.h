#pragma once
// TForm1: the one window of Trimdeck. It holds every control, every handler
// and the program's named state. The handlers live in the folder of the
// subsystem they serve:
//   app/       window frame, pages' visibility, status line, settings, connection
//   link/      SendFrame, the received-data handler, HandleReply, the poll tick
//   config/    servo page, misc page, reading / profiles / EEPROM
//   monitor/   monitor page, motor test
// Controls carry their form names as objectName ("Edit30", "RcBar14").
// Rows of like controls are held in arrays indexed by the number in the name
// (Edit[30] is Edit30); unused numbers stay null.

#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <span>

#include "proto/ServoRecord.h"
#include "proto/Protocol.h"
#include "proto/ReplyParser.h"
#include "proto/Replies.h"
#include "monitor/NoiseFilter.h"
#include "platform/Timer.h"   // the elapsed times below read the timers' clock
#include "platform/Error.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QTimer;
class SpinButton;
class SerialLine;
class TAfPortComboBox;
class TComboBox;
class TMaskEdit;
class TProgressBar;
class TRadioGroup;
class TTimer;
class TTrackBar;
class TTabControl;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  // How the three pages are built: with the window, or right after the
  // window's first frame (no page shows at start, so none is missed there).
  enum class PageBuild { AtOnce, AfterFirstFrame };
  explicit TForm1(PageBuild pages, QWidget* parent = nullptr);
  ~TForm1() override;

  // Builds the pages unless they exist. Every way into a page comes here
  // first: a reply, a poll tick, a tab change, the bar ranges of the
  // creation event, and the user's first input of any kind.
  void EnsurePages();
  bool PagesBuilt() const { return m_pagesBuilt; }

  // ---- controls: window frame (app/) ---------------------------------------
  TTabControl* TabControl1 = nullptr;
  QFrame* Panel1 = nullptr;   // servo page
  QFrame* Panel2 = nullptr;   // misc page
  QFrame* Panel3 = nullptr;   // monitor page
  TAfPortComboBox* AfPortComboBox1 = nullptr;
  QPushButton* Button1 = nullptr;   // "Open" / "Close"
  QPushButton* Button2 = nullptr;   // " Read Config"
  QPushButton* Button3 = nullptr;   // "EEPROM WRITE"
  TRadioGroup* RadioGroup1 = nullptr;
  QLabel* StatusBar1 = nullptr;
  SerialLine* AfComPort1 = nullptr;   // the real port, or a line a test installs
  TTimer* Timer1 = nullptr;   // poll cycle, 100 ms
  TTimer* Timer2 = nullptr;   // status line, 2000 ms
  TTimer* ReplyWatch = nullptr;   // 1 s after a read request, once: did anything answer?

  // ---- controls by number ----------------------------------------------------
  std::array<QLabel*, 45> Label{};           // Label1 .. Label44
  std::array<QLineEdit*, 38> Edit{};         // Edit1 .. Edit37
  std::array<SpinButton*, 42> UpDown{};      // UpDown1 .. UpDown41
  std::array<TComboBox*, 11> ComboBox{};     // ComboBox1 (baud), 2..9 (midpoints), 10 (motor)
  std::array<QCheckBox*, 18> CheckBox{};     // CheckBox1 .. CheckBox17
  std::array<TMaskEdit*, 7> MaskEdit{};      // MaskEdit1 .. MaskEdit4, MaskEdit6
  std::array<QGroupBox*, 6> GroupBox{};      // GroupBox1 .. GroupBox5

  // ---- monitor page controls (monitor/) -----------------------------------------
  std::array<TProgressBar*, 15> RcBar{};     // RcBar1 .. RcBar14
  std::array<QLabel*, 15> RcVal{};
  std::array<TProgressBar*, 9> MotorBar{};   // MotorBar1 .. MotorBar8
  std::array<QLabel*, 9> MotorVal{};
  std::array<TProgressBar*, 9> ServoBar{};   // ServoBar1 .. ServoBar8
  std::array<QLabel*, 9> ServoVal{};
  QLabel* GyroVal = nullptr;
  QLabel* AccVal = nullptr;
  TProgressBar* GyroBar = nullptr;
  TProgressBar* AccBar = nullptr;
  TTrackBar* TrackBar1 = nullptr;

  // The tabs of TabControl1, by index.
  static constexpr int kServoTab = 0;
  static constexpr int kMiscTab = 1;
  static constexpr int kMonitorTab = 2;
  // Poll ticks from an edit until its page is pushed.
  static constexpr std::uint8_t kCountdownStart = 3;

  // ---- named state -------------------------------------------------------------
  ReplyParser Rx;                    // RxState, RxSize, RxCommand, RxChecksum, RxCount, RxPayload
  std::uint8_t Updating = 0;
  std::uint8_t ChangeCountdown = 0;
  std::uint8_t ServoConfLoaded = 0;
  std::uint8_t MiscConfLoaded = 0;
  std::uint8_t ServoConf[proto::kServoConfSize] = {};
  ServoRecord CurServo;
  std::uint8_t MiscConf[proto::kMiscConfSize] = {};
  std::uint16_t MaxThrottle = 2000;
  NoiseFilter Noise;                 // PrevAcc, AccNoise, GyroNoise
  // The window shows the connection open (Button1 reads "Close"). The port
  // can close itself under it when the device goes away.
  bool ConnectionOpen = false;
  // A status reply may answer a moved selection with one profile switch per
  // user action (" Read Config" or a profile click); armed again by each.
  bool ReplySwitchArmed = true;
  bool InStatusReply = false;        // the selection is being set by a status reply

  // ---- link/: what the poll cycle knows of the line ------------------------------
  int PollsUnanswered = 0;           // poll requests of the last polling tick not answered yet
  ElapsedTimer PollsSentAt;          // when that tick sent them
  ElapsedTimer BytesReceivedAt;      // when bytes last came in
  // The frame size of the last reply to each poll request, by command; 0
  // until one has come. A tick tells the port which replies to expect.
  std::array<std::uint16_t, 256> PollReplyFrame{};

  // ---- app/: start-up, frame, status line -----------------------------------
  void FormCreate();
  void TabControl1Change();
  void ShowStatus(const QString& text);
  // A value a field did not take: shown for a whole period of the status
  // line, after the push that the typing started has gone out.
  void ShowNotice(const QString& text);
  void Timer2Timer();
  // Every change of the status line's text goes through here, so that a
  // screen reader hears it.
  void SetStatusText(const QString& text);
  int TabIndex() const;   // the selected tab of TabControl1
  // The name a screen reader gives a control (its caption or row: "S2 Max")
  // and, for a field, its description with range and unit, which is also
  // its tooltip. An editable combo box hands both to its text field, which
  // is what takes the focus.
  static void Describe(QWidget* control, const QString& name, const QString& description = {});

  // ---- app/: connection ---------------------------------------------------------
  void Button1Click();
  void AfPortComboBox1Change();
  void ComboBox1Change();
  // The device went away under an open port: the Close path, one error box.
  void AfComPort1DeviceLost(int comNumber);
  // Makes a port that was found at start (the built-in simulator) the chosen one.
  void PreselectPort(int comNumber);
  // No verified reply within a second of a read request: says so in the
  // status line, where it stays until a verified reply arrives or the port
  // closes (or a newer text takes its place).
  void ReplyWatchTimeout();
  // A verified reply has arrived (HandleReply): the watch stops, and a
  // standing no-reply text goes.
  void ReplyAnswered();
  // Puts `line` in place of the port (the window takes it over and deletes
  // the one before): it takes the port's number, rate and name, and its
  // events reach the same handlers.
  void InstallPort(SerialLine* line);

  // ---- link/ ------------------------------------------------------------------------
  void SendFrame(std::uint8_t command, std::uint8_t size, const std::uint8_t* payload);
  void SendFrame(std::uint8_t command) { SendFrame(command, 0, nullptr); }
  void AfComPort1DataRecived(int count);
  // One received byte through the parser; a verified reply is applied at
  // once. True when the byte completed one.
  bool ReceiveByte(std::uint8_t b);
  static constexpr int kReceiveSliceMs = 20;   // longest run of replies per event-loop turn
  void HandleReply();
  void Timer1Timer();
  static bool IsPollReply(std::uint8_t command);
  bool RepliesOnTheWay() const;   // the last polls' replies are still arriving
  // Tells the port that the poll requests just written, `commands` in their
  // order, will be answered as they were last time (when each has been).
  void ExpectReplies(const std::uint8_t* commands, int count);
  // Sends the shown page's configuration, as the end of an edit's countdown
  // does; true when it did (the page's configuration was read).
  bool PushShownPage();
  // Ends a running countdown at once with its push (on an open line); true
  // when the push went out.
  bool PushPendingEdit();

  // ---- config/: reading, profiles, EEPROM ------------------------------------
  void Button2Click();
  void RadioGroup1Click();
  void Button3Click();
  void SendReadSequence();
  void ApplyStatusReply();      // case 101
  void ApplyEepromReply();      // case 250
  static void Pause(int ms);    // blocks the window thread
  // Takes the pause's place when set: a harness that keeps its own clock
  // passes the time there instead of blocking.
  static inline void (*PauseHook)(int ms) = nullptr;

  // ---- config/: leaving a field ---------------------------------------------------
  // The field was left showing `typed`, which its spin did not take: it shows
  // the spin's value again, recording nothing, and the status line names the
  // field, the text and the value kept. Text it took changes nothing.
  void ShowKeptValue(SpinButton* spin, const QString& typed, const QString& field);

  // ---- config/: servo page -----------------------------------------------------
  void ApplyServoConfReply();   // case 120
  void LoadServoRecord(int index);
  void StoreServoRecord(int index);
  void ShowDirectionBoxes(int index);
  void Edit1Change();
  void UpDown25Click();
  void CheckBox1Click();
  void CheckBox3Click();
  void CheckBox5Click();
  void CheckBox7Click();
  void CheckBox10Click();
  void CheckBox11Click();
  void CheckBox13Click();
  void CheckBox16Click();

  // ---- config/: misc page -------------------------------------------------------
  void ApplyMiscConfReply();    // case 114
  void ApplyAnalogReply();      // case 110
  void ShowMiscConf();
  void Edit30Change();
  void UpDown35Click();
  void UpDown36Click();
  void UpDown37Click();
  void UpDown38Click();
  void UpDown39Click();
  void MaskEdit2KeyDown(int key);
  void MaskEdit3KeyDown(int key);
  void MaskEdit4KeyDown(int key);
  void MaskEdit6KeyDown(int key);
  void MaskEdit2Exit();
  // A battery field (MaskEdit1 .. MaskEdit4) left: MaskEdit2Exit, then the
  // status line says when the typed value was not taken.
  void BatteryFieldExit(int n);

  // ---- monitor/ ------------------------------------------------------------------------
  void InitMonitorBars();
  // Applies the first n values of the payload to rows 1..n of labels and bars.
  void ShowValueRows(std::span<QLabel* const> labels, std::span<TProgressBar* const> bars, int n);
  void ShowNoiseLevels();       // case 102
  // Greys the rows the poll cycle does not keep up to date (all of them
  // while the port is closed; the RC and servo rows during the motor test,
  // the noise levels outside it); their values stay as they are.
  void ShowMonitorLiveness();
  void TrackBar1Change();
  void ComboBox10Change();
  void CheckBox17Click();
  void MotorBarMouseDown(int k);   // MotorBar1MouseDown .. MotorBar8MouseDown: motor bar k = 1..8
  // Escape anywhere in the window: "Enable" ticked on an open port is cleared,
  // which sends the stop as the user's clearing does.
  void EscapeStop();

 signals:
  // Raised at the end of HandleReply, for the window's features beyond the
  // pages (the backups follow what the controller has taken and sent).
  void ReplyHandled(int command);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CloseConnection();   // the Close path of Button1Click
  // The profile the selection last stood for: the one a status reply named
  // or a click's switch request went out for.
  int m_selectedProfile = -1;
  bool m_noReplyShown = false;   // the status line shows the no-reply text
  // Before the port is let go: a running motor test is stopped on the line,
  // and every motor frame sent reaches the device.
  void StopMotorTestOnTheLine();
  // motor 1..8, or 0 with value 0 to stop every motor.
  void SendMotorTest(int motor, int value);
  // Motor frames handed to the port since its last drain: a close discards
  // what the device has not sent yet, and a stop sent just before (Escape,
  // the menu window's close) must not be among it.
  bool m_motorFramesUndrained = false;
  // The error that says a motor stop may not have reached the device, and
  // the detail of every box that says a motor may still run.
  TrimdeckError MotorStopNotTaken() const;
  static QString MotorsMayRun(const QString& why);
  // Moves the window, as little as needed, onto its screen's free area.
  void KeepOnScreen();
  bool m_placed = false;
  // Each part of the window builds its controls and wires its events in one place.
  void CreateFrame();
  void CreateServoPage();
  void CreateMiscPage();
  void CreateMonitorPage();
  void SetTabOrder();
  bool m_pagesBuilt = false;
  bool m_pagesQueued = false;
  bool m_barRangesDue = false;   // the creation event reached the bar ranges before the pages
};
