// bench_corrupt: trimdeck-cli against a simulated controller that flips bits
// in its replies (trimdeck-sim --corrupt P), counting the runs that end with
// exit 0 holding values the controller does not hold.
// - read --all --format json: the printed backup against the simulator's
//   three profiles;
// - restore --eeprom of a file with other values: the simulator's profiles
//   afterwards against the file's values with the simulator's own counters
//   (a restore never rolls one back), and the EEPROM written.
// A run that ends with any other code is counted as refused (the line was
// too bad to be sure), never as wrong. The target is 0 wrong successes.
// Runs go on a few simulators side by side, each with its own values and
// seed; the timeout is short because the pseudo-terminal answers at once,
// and a reply whose size byte was hit otherwise waits out each try.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/BackupFile.h"
#include "backup/Steps.h"
#include "bench/BenchCommon.h"
#include "sim/SimController.h"

namespace {

using backup::Backup;
using backup::ProfileBackup;
using backup::ProfileImages;

constexpr int kWorkers = 8;
constexpr int kFirstCom = 21;

ProfileImages EngineImages(SimController& sim, int profile) {
  return sim.WithEngine([profile](SimEngine& e) { return ProfileImages{e.ServoConf(profile), e.MiscConf(profile)}; });
}

struct Tally {
  std::atomic<int> successes{0}, wrong{0}, refused{0}, other{0};
};

struct Job {
  bool restore = false;
  double corrupt = 0;
  int run = 0;
};

// One run on its own simulator: what it ended as.
enum class Result { Right, Wrong, Refused, Other };

Result RunOne(const Job& job, int com, const QString& ports, const QString& scratch, const QString& program,
              QString* why) {
  SimController sim;
  SimOptions o;
  o.comNumber = com;
  o.portDir = ports.toStdString();
  o.values = std::uint64_t(1 + job.run);
  o.seed = std::uint64_t(7919 * (job.run + 1) + (job.restore ? 1 : 0) + int(job.corrupt * 1000));
  QString error;
  if (!sim.Start(o, &error)) {
    *why = error;
    return Result::Other;
  }
  // The faults strike only once the file's values and the "before" state
  // are taken.
  const QString file = QStringLiteral("%1/run-%2.json").arg(scratch).arg(com);
  Backup wanted;
  std::vector<ProfileImages> before(3);
  for (int p = 0; p < 3; ++p) before[p] = EngineImages(sim, p);
  if (job.restore) {
    SimEngine other;
    other.DrawProfiles(std::uint64_t(100000 + job.run));
    wanted.written = QStringLiteral("2025-01-31T12:00:00Z");
    wanted.program = QStringLiteral("bench_corrupt");
    for (int p = 0; p < 3; ++p) wanted.profiles.push_back(ProfileBackup{p, {other.ServoConf(p), other.MiscConf(p)}});
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(backup::WriteBackup(wanted)) < 0) {
      *why = file + QStringLiteral(": cannot write");
      return Result::Other;
    }
  }
  sim.WithEngine([&job](SimEngine& e) {
    SimFaults f = e.Faults();
    f.corrupt = job.corrupt;
    e.SetFaults(f);
  });

  QProcess p;
  p.setProgram(program);
  p.setArguments(QStringList{"--port", QStringLiteral("COM%1").arg(com), "--timeout", "0.05", "--retries", "100"} +
                 (job.restore ? QStringList{"restore", file, "--eeprom"}
                              : QStringList{"read", "--all", "--format", "json"}));
  p.start();
  if (!p.waitForStarted()) {
    *why = program + QStringLiteral(": cannot start: ") + p.errorString();
    return Result::Other;
  }
  if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit) {
    p.kill();
    p.waitForFinished();
    *why = QStringLiteral("did not finish");
    return Result::Other;
  }
  const QByteArray out = p.readAllStandardOutput();
  if (p.exitCode() != 0) return Result::Refused;

  if (!job.restore) {
    const backup::LoadedBackup loaded = backup::ReadBackup(out, QStringLiteral("standard output"));
    if (!loaded.error.isEmpty() || loaded.backup.profiles.size() != 3) {
      *why = loaded.error;
      return Result::Wrong;
    }
    for (int q = 0; q < 3; ++q)
      if (!(loaded.backup.profiles[std::size_t(q)].images == EngineImages(sim, q))) {
        *why = QStringLiteral("read: profile %1 differs from the controller").arg(q + 1);
        return Result::Wrong;
      }
    return Result::Right;
  }
  for (int q = 0; q < 3; ++q) {
    const ProfileImages expected = backup::WithCounters(wanted.profiles[std::size_t(q)].images, before[std::size_t(q)]);
    if (!(EngineImages(sim, q) == expected)) {
      *why = QStringLiteral("restore: profile %1 holds other values than the file and its own counters").arg(q + 1);
      return Result::Wrong;
    }
  }
  // A write whose acknowledgement was corrupted is sent again: the same
  // values stored twice.
  if (sim.Counters().eepromWrites < 1) {
    *why = QStringLiteral("restore: exit 0 without an EEPROM write");
    return Result::Wrong;
  }
  return Result::Right;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = int(bench::Option(argc, argv, "--runs", 400));
  QTemporaryDir dir;
  const QString ports = dir.filePath(QStringLiteral("ports"));
  QDir().mkpath(ports);
  ::setenv("TRIMDECK_PORT_DIR", ports.toLocal8Bit().constData(), 1);
  ::setenv("TRIMDECK_NO_SYSTEM_PORTS", "1", 1);
  const QString program = QString::fromStdString(bench::OwnFolder() + "/trimdeck-cli");
  std::printf("bench_corrupt: %d runs of each command at each rate, %d simulators side by side, "
              "--timeout 0.05 --retries 100\n",
              runs, kWorkers);

  bool missed = false;
  for (const bool restore : {false, true}) {
    for (const double corrupt : {0.01, 0.05}) {
      Tally tally;
      std::atomic<int> next{0};
      std::mutex printing;
      std::vector<std::thread> workers;
      for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
          for (int run; (run = next++) < runs;) {
            QString why;
            const Result r = RunOne(Job{restore, corrupt, run}, kFirstCom + w, ports, dir.path(), program, &why);
            if (r == Result::Right || r == Result::Wrong) ++tally.successes;
            if (r == Result::Wrong) ++tally.wrong;
            if (r == Result::Refused) ++tally.refused;
            if (r == Result::Other) ++tally.other;
            if (r == Result::Wrong || r == Result::Other) {
              std::lock_guard<std::mutex> lock(printing);
              std::fprintf(stderr, "bench_corrupt: run %d: %s\n", run, qPrintable(why));
            }
          }
        });
      }
      for (std::thread& t : workers) t.join();
      const std::string what = std::string(restore ? "restore --eeprom" : "read --all") + " at --corrupt " +
                               bench::Fixed(corrupt, 2);
      const bool pass = tally.wrong == 0 && tally.other == 0;
      missed = missed || !pass;
      std::printf("  %s: %d runs, %d exit 0 (%d of them wrong), %d refused (exit 3 or 1), %d could not run\n",
                  what.c_str(), runs, tally.successes.load(), tally.wrong.load(), tally.refused.load(),
                  tally.other.load());
      bench::Row("trimdeck-cli " + what + ": wrong successes",
                 std::to_string(tally.wrong.load()) + " of " + std::to_string(tally.successes.load()) + " exit 0",
                 std::to_string(runs) + " runs", -1, "0", pass ? "PASS" : "MISS");
    }
  }
  return missed ? 1 : 0;
}
