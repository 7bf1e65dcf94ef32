// bench_save: Save Backup from the window, under its menu bar and polling
// the monitor page, against trimdeck-sim in a child process on a line paced
// at 115200 baud. Each run takes the path the menu's Save Backup takes once
// its file dialog has given a file (Backups::SaveBackupTo, every profile read
// and the file written), timed from the call to its return, against the same
// bound as trimdeck-cli backup --all: the wire time of every request and
// reply that crossed the line meanwhile (from the simulator's trace) plus the
// pause after each profile switch. The figure is the median of the runs'
// times over the median of their bounds, with the range of the runs' ratios.

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/backups/Backups.h"
#include "app/menus/MenuWindow.h"
#include "bench/BenchCommon.h"
#include "bench/SimProcess.h"
#include "platform/Application.h"
#include "sim/SimController.h"

namespace {

constexpr int kCom = 11;
constexpr int kBaud = 115200;

}  // namespace

int main(int argc, char** argv) {
  const int runs = int(bench::Option(argc, argv, "--runs", 10));
  bench::ChoosePlatform();
  const std::string display = bench::DisplayName(argc, argv);
  bench::PrivateEnv env;
  TrimdeckApplication app(argc, argv);
  std::printf("bench_save: %d runs after one warm-up run, replies paced at %d baud, %s (%s)\n", runs, kBaud,
              bench::QtLine().c_str(), display.c_str());

  bench::SimProcess sim;
  const std::string trace = env.Path().toStdString() + "/trace.txt";
  if (!sim.Start(bench::OwnFolder() + "/trimdeck-sim", env.PortDir().toStdString(), kCom, kBaud, trace)) return 1;
  bench::MenuMonitor m = bench::OpenMenuMonitorWindow(kCom, "bench_save", env.Path() + QStringLiteral("/history"));
  if (!m.window) return 1;
  // The window as a user finds it: the configuration read, polling.
  m.form->Button2->click();
  bench::RunEventsFor(500);

  const QString file = env.Path() + QStringLiteral("/backup.json");
  std::vector<double> took, bound, ratios;
  std::vector<SimLogged> requests, replies;
  for (int i = -1; i < runs; ++i) {
    QFile::remove(file);
    sim.TakeTrace(0, &requests, &replies);   // what came before this run
    const std::int64_t start = bench::NowUsec();
    const bool saved = m.window->Backups().SaveBackupTo(file);
    const std::int64_t end = bench::NowUsec();
    if (!saved || !QFileInfo(file).isFile()) {
      std::fprintf(stderr, "bench_save: Save Backup did not save: %s\n", qPrintable(m.form->StatusBar1->text()));
      return 1;
    }
    // The trace line of the last reply is written before the window can
    // have read it all; a moment for the file to take it.
    bench::RunEventsFor(20);
    sim.TakeTrace(start, &requests, &replies);
    requests.erase(std::remove_if(requests.begin(), requests.end(), [end](const SimLogged& r) { return r.usec > end; }),
                   requests.end());
    replies.erase(std::remove_if(replies.begin(), replies.end(), [end](const SimLogged& r) { return r.usec > end; }),
                  replies.end());
    const bench::WireBound wire = bench::BackupWireBound(requests, replies, kBaud);
    if (i == 0)
      std::printf("  Save Backup: %zu requests, %zu replies, %d profile switches, wire %.1f ms\n", requests.size(),
                  replies.size(), wire.switches, wire.wireMs);
    // Polling resumes between runs, as it would between a user's saves.
    bench::RunEventsFor(300);
    if (i < 0) continue;
    took.push_back(double(end - start) / 1000.0);
    bound.push_back(wire.boundMs);
    ratios.push_back(took.back() / bound.back());
  }
  const double ratio = bench::Median(took) / bench::Median(bound);
  const char* verdict = ratio <= 1.5 ? "PASS" : "MISS";
  const std::string range = bench::Fixed(*std::min_element(ratios.begin(), ratios.end()), 2) + "-" +
                            bench::Fixed(*std::max_element(ratios.begin(), ratios.end()), 2);
  std::printf("  Save Backup, call to return: median %.1f ms (%.1f-%.1f) against a bound of %.1f ms: %.3f (runs %s) "
              "(%s); target <= 1.5\n",
              bench::Median(took), *std::min_element(took.begin(), took.end()),
              *std::max_element(took.begin(), took.end()), bench::Median(bound), ratio, range.c_str(), verdict);
  bench::Row("window Save Backup, " + display,
             bench::Fixed(bench::Median(took), 1) + " ms (" + range + "x, " + std::to_string(runs) + " runs)",
             bench::Fixed(bench::Median(bound), 1) + " ms (wire time + 50 ms a switch)", ratio, "<= 1.5", verdict);
  m.window.reset();   // before the form it holds
  m.form.reset();
  return env.Errors() ? 1 : 0;
}
