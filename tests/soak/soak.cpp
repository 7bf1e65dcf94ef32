// Long run: the motor test at 20 ms with monitor polling against the simulated
// controller, printing resident memory each minute, replies applied and errors.
// usage: trimdeck-soak [minutes]

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/TabControl.h"
#include "app/Unit1.h"
#include "proto/ReplyParser.h"
#include "platform/Application.h"
#include "platform/ErrorBox.h"
#include "platform/serial/TAfComPort.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/TrackBar.h"
#include "sim/SimController.h"

namespace {
// Takes the figure from a line such as "VmRSS:   12345 kB": mid(6) cuts the six characters of the
// label, and the first word of the rest is 12345. Where /proc cannot be read or has no such line
// the result is -1, which is printed as it is.
long residentKiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}
}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for text that is not a number, so a mistyped argument ends in the usage
  // message like zero or a negative count.
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 30;
  if (minutes <= 0) {
    std::fprintf(stderr, "usage: trimdeck-soak [minutes]\n");
    return 2;
  }
  // The environment is set before the application object is built, because Qt picks its platform
  // plugin in that constructor. A platform chosen by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir dir;
  qputenv("TRIMDECK_PORT_DIR", dir.path().toLocal8Bit());
  qputenv("TRIMDECK_SETTINGS", (dir.path() + QStringLiteral("/settings.ini")).toLocal8Bit());
  qputenv("TRIMDECK_NO_SYSTEM_PORTS", "1");
  TrimdeckApplication app(argc, argv);
  int errors = 0;
  ErrorBox::SetSink([&](const QString& text) {
    ++errors;
    std::fprintf(stderr, "error box: %s\n", qPrintable(text));
  });

  SimController sim;
  SimOptions options;
  options.comNumber = 9;
  options.portDir = dir.path().toStdString();
  QString why;
  if (!sim.Start(options, &why)) {
    std::fprintf(stderr, "simulator: %s\n", qPrintable(why));
    return 1;
  }
  TForm1 form;
  form.PreselectPort(9);
  form.Button1Click();
  form.TabControl1->SetTabIndex(2);
  form.CheckBox[17]->setChecked(true);
  form.ComboBox[10]->setCurrentIndex(0);
  // setCurrentIndex from code does not emit activated, which Qt keeps for a choice by the user, so
  // the signal is emitted by hand.
  emit form.ComboBox[10]->activated(0);

  // Replies applied: the verified frames in what the controller put on the line.
  ReplyParser count;
  long long applied = 0;
  std::size_t seenReplies = 0;
  // Empties the simulator's log at each call, so the log itself does not grow with the length of
  // the run and blur the memory figures. The parser lives outside the lambda and keeps its state
  // from one call to the next.
  auto tally = [&] {
    const auto replies = sim.Replies();
    sim.ClearLog();
    seenReplies += replies.size();
    for (const auto& r : replies)
      for (std::uint8_t b : r.wire) applied += count.Feed(b) == ReplyParser::Fed::Verified ? 1 : 0;
  };

  QElapsedTimer clock;
  clock.start();
  std::printf("minute  rss_kib  replies_applied  errors\n");
  std::printf("%6d  %7ld  %15lld  %6d\n", 0, residentKiB(), applied, errors);
  std::fflush(stdout);
  int minute = 0;
  int step = 0;
  QTimer driver;
  // The slider sweeps the motor between 1000 and 1600 while polling runs.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    ++step;
    // Moves 7 up per tick and wraps: step 85 gives 1595, step 86 gives 602 % 600 = 2 and so 1002.
    // The highest value reached is 1599.
    form.TrackBar1->setSliderPosition(1000 + (step * 7) % 600);
    tally();
    // Minutes are measured on the clock and not by counting ticks, so late ticks do not stretch
    // the run.
    if (clock.elapsed() >= (minute + 1) * 60000LL) {
      ++minute;
      std::printf("%6d  %7ld  %15lld  %6d\n", minute, residentKiB(), applied, errors);
      std::fflush(stdout);
      if (minute >= minutes) app.quit();
    }
  });
  driver.start(250);
  app.exec();
  form.CheckBox[17]->setChecked(false);
  sim.Stop();
  std::printf("done: %d minutes, %zu replies sent, %lld applied, %d errors\n", minutes, seenReplies, applied, errors);
  return errors == 0 ? 0 : 1;
}
