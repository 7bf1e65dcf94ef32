#pragma once
// Shared by the bench programs: the clock, a private settings file and port
// folder, the display platform, running the event loop for a while, a few
// statistics, and the result rows that scripts/bench gathers into its table.

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MenuWindow;
class TForm1;
struct SimLogged;

namespace bench {

// steady_clock in microseconds: the clock of the simulator's request/reply log.
std::int64_t NowUsec();

// QT_QPA_PLATFORM, when not set already: xcb with a DISPLAY, offscreen without.
void ChoosePlatform();

// Points the window at a fresh settings file and port folder, leaves the
// system's serial devices alone, and prints error boxes to stderr instead of
// showing them. Construct before the window.
class PrivateEnv {
 public:
  PrivateEnv();
  ~PrivateEnv();
  QString Path() const { return m_dir.path(); }
  QString PortDir() const;
  int Errors() const { return m_errors; }

 private:
  QTemporaryDir m_dir;
  int m_errors = 0;
};

// Processes the window's events for `ms` milliseconds.
void RunEventsFor(int ms);

// The value of `--name N` among the arguments, or `fallback`; positive, or
// also 0 when `zeroOk`.
double Option(int argc, char** argv, const char* name, double fallback, bool zeroOk = false);

// A shown window with its port open on COM `com` at `baud`, monitor tab
// selected; null (with a message naming `bench`) when the port does not
// open. (MonitorWindow.cpp)
std::unique_ptr<::TForm1> OpenMonitorWindow(int com, const char* bench, int baud = 115200);

// The designed window under its menu bar, as the program shows it, with its
// port open as OpenMonitorWindow's, keeping its history's snapshots in
// `historyFolder`; both null when the port does not open. The window goes
// before the form it holds.
struct MenuMonitor {
  std::unique_ptr<::TForm1> form;
  std::unique_ptr<::MenuWindow> window;
};
MenuMonitor OpenMenuMonitorWindow(int com, const char* bench, const QString& historyFolder, int baud = 115200);

// What a run of backup steps cannot beat on a line at `baud`: every request
// and reply it exchanged on the wire (10 bits a byte), plus the pause after
// each profile switch among the requests.
struct WireBound {
  double wireMs = 0;
  int switches = 0;
  double boundMs = 0;
};
WireBound BackupWireBound(const std::vector<SimLogged>& requests, const std::vector<SimLogged>& replies, int baud);

double Median(std::vector<double> v);
double Percentile(std::vector<double> v, double p);   // p in [0, 100], nearest rank

// Prints one result row, "@row figure|value|bound|ratio|target|verdict",
// which scripts/bench collects. `verdict` is PASS, MISS or "-"; a negative
// `ratio` prints as "-" (a figure without a bound).
void Row(const std::string& figure, const std::string& value, const std::string& bound, double ratio,
         const std::string& target, const std::string& verdict);
std::string Fixed(double v, int decimals);

// A program run to its end with its output on /dev/null: its exit code (-1
// when it could not run or did not exit), when it was started (NowUsec), its
// wall time and its processor time (user + system), both in milliseconds.
struct Ran {
  int exitCode = -1;
  std::int64_t startUsec = 0;
  double wallMs = 0;
  double cpuMs = 0;
};
// `args[0]` is the program's path; `bench` names the caller in messages.
Ran Spawn(const std::vector<std::string>& args, const char* bench);

// "Qt <runtime version>, platform <name>", for the header of each program.
std::string QtLine();

// The display the figures are taken on, for their names: `--display-name X`
// among the arguments ("Xvfb"), or else the QPA platform.
std::string DisplayName(int argc, char** argv);

// The folder this program was started from (its bin folder).
std::string OwnFolder();

}  // namespace bench
