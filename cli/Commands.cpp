#include "cli/Commands.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "backup/BackupFile.h"
#include "backup/Fields.h"
#include "backup/Steps.h"
#include "cli/Line.h"
#include "config/NumberText.h"
#include "platform/serial/PortMap.h"
#include "proto/Replies.h"

#ifndef TRIMDECK_VERSION
#define TRIMDECK_VERSION "0.0.0"
#endif

namespace cli {
namespace {

using namespace backup;

void Print(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
}

const QString kProgram = QStringLiteral("trimdeck-cli " TRIMDECK_VERSION);

// One line of progress on standard error, rewritten in place, and only when
// a person is watching; warnings always, each on a line of its own.
class Progress : public backup::Observer {
 public:
  Progress() : m_enabled(::isatty(STDERR_FILENO) == 1) {}
  ~Progress() override { Clear(); }
  void Step(const QString& text) override {
    if (!m_enabled) return;
    std::fprintf(stderr, "\r\033[K%s", text.toUtf8().constData());
    std::fflush(stderr);
    m_shown = true;
  }
  void Clear() {
    if (!m_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
  }
  void Warn(const QString& text) override {
    Clear();
    std::fprintf(stderr, "trimdeck-cli: warning: %s\n", text.toUtf8().constData());
  }

 private:
  bool m_enabled;
  bool m_shown = false;
};

LoadedBackup LoadFile(const QString& path, Progress& progress) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw Failure{kExitUsage, QStringLiteral("%1: cannot read: %2").arg(path, f.errorString())};
  LoadedBackup loaded = ReadBackup(f.readAll(), path);
  if (!loaded.error.isEmpty()) throw Failure{kExitUsage, loaded.error + QStringLiteral("; nothing was sent")};
  for (const QString& w : loaded.warnings) progress.Warn(w);
  return loaded;
}

// ---------------------------------------------------------------- commands

int Ports() {
  const auto ports = PortMap::PresentPorts();
  for (const PortMap::PortInfo& p : ports)
    Print(QStringLiteral("COM%1\t%2\t%3").arg(p.number).arg(p.device, p.description));
  if (ports.isEmpty()) std::fputs("trimdeck-cli: no serial port found\n", stderr);
  return kExitDone;
}

int Status(Line& line, Progress& progress, const Options& o) {
  line.Open(o.port);
  Controller c(line, progress, line.Tries() + 1);
  const Reply r = c.Status();
  const int p = proto::statusProfile(r.payload.data());
  Print(QStringLiteral("Active profile = %1").arg(p < proto::kProfileCount ? QString::number(p + 1)
                                                                            : QStringLiteral("%1 (taken as 1)").arg(p)));
  QStringList bytes;
  for (int i = 0; i < r.size; ++i) bytes << QStringLiteral("%1").arg(r.payload[i], 2, 16, QLatin1Char('0')).toUpper();
  Print(QStringLiteral("Status bytes = %1").arg(bytes.join(QLatin1Char(' '))));
  return kExitDone;
}

int Read(Line& line, Progress& progress, const Options& o) {
  line.Open(o.port);
  Controller c(line, progress, line.Tries() + 1);
  std::vector<int> wanted;
  if (o.all) wanted = {0, 1, 2};
  if (o.profile >= 0) wanted = {o.profile};
  const Backup b = ReadProfiles(c, progress, wanted, kProgram);
  progress.Clear();
  if (o.format == Format::Json) {
    std::fputs(WriteBackup(b).constData(), stdout);
    return kExitDone;
  }
  for (std::size_t i = 0; i < b.profiles.size(); ++i) {
    if (i > 0) Print(QString());
    Print(ProfileName(b.profiles[i].profile) +
          (b.profiles[i].profile == b.activeProfile ? QStringLiteral(" (active)") : QString()));
    for (const Field& f : Fields())
      Print(QStringLiteral("%1 = %2").arg(f.caption, f.Text(f.Get(b.profiles[i].images))));
  }
  return kExitDone;
}

int BackupTo(Line& line, Progress& progress, const Options& o) {
  // Opened first: a file that cannot be written stops us before the line.
  QSaveFile file(o.file);
  if (!file.open(QIODevice::WriteOnly))
    throw Failure{kExitUsage, QStringLiteral("%1: cannot write: %2").arg(o.file, file.errorString())};
  line.Open(o.port);
  Controller c(line, progress, line.Tries() + 1);
  const Backup b = ReadProfiles(c, progress, o.all ? std::vector<int>{0, 1, 2} : std::vector<int>{}, kProgram);
  const QByteArray text = WriteBackup(b);
  if (file.write(text) != text.size() || !file.commit())
    throw Failure{kExitUsage, QStringLiteral("%1: cannot write: %2").arg(o.file, file.errorString())};
  return kExitDone;
}

int Restore(Line& line, Progress& progress, const Options& o) {
  const LoadedBackup loaded = LoadFile(o.file, progress);
  std::vector<ProfileBackup> targets = loaded.backup.profiles;
  if (o.profile >= 0) {
    // Profile N of the file, or the file's only profile put into profile N.
    const ProfileBackup* p = loaded.backup.Find(o.profile);
    if (!p && targets.size() == 1) p = &targets.front();
    if (!p)
      throw Failure{kExitUsage, QStringLiteral("%1 holds no profile %2; nothing was sent").arg(o.file).arg(o.profile + 1)};
    const ProfileImages images = p->images;
    targets = {ProfileBackup{o.profile, images}};
  }

  line.Open(o.port);
  Controller c(line, progress, line.Tries() + 1);
  progress.Step(QStringLiteral("reading the status"));
  const int active = c.ActiveProfile();
  std::vector<int> order;
  for (const ProfileBackup& t : targets) order.push_back(t.profile);

  QStringList differences;
  std::vector<int> differing;
  ForEachProfile(c, progress, active, order, [&](int p, const QString& step) {
    const ProfileBackup& target = *std::find_if(targets.begin(), targets.end(),
                                                [p](const ProfileBackup& t) { return t.profile == p; });
    progress.Step(step + QStringLiteral(": reading the counters"));
    // The controller's own counters stay as they are: a restore never
    // rolls back a lifetime or an armed count.
    const ProfileImages sent = WithCounters(target.images, c.Read());
    progress.Step(step + QStringLiteral(": pushing"));
    c.Push(sent);
    progress.Step(step + QStringLiteral(": reading back"));
    const ProfileImages back = c.Read();
    if (back != sent) {
      differing.push_back(p);
      const QStringList lines = Differences(p, sent, back, QStringLiteral("sent"), QStringLiteral("read back"));
      differences << (lines.isEmpty()
                          ? QStringList{ProfileName(p) + QStringLiteral(": the controller's counters changed while restoring")}
                          : lines);
    }
  });
  progress.Clear();
  const bool allEqual = differing.empty();
  for (const ProfileBackup& t : targets)
    Print(ProfileName(t.profile) + (std::count(differing.begin(), differing.end(), t.profile)
                                        ? QStringLiteral(" pushed, read back differs")
                                        : QStringLiteral(" restored, read back equal")));
  if (!allEqual) {
    for (const QString& d : differences) Print(d);
    std::fputs(o.eeprom ? "trimdeck-cli: the read-back differs: no EEPROM write was sent\n"
                        : "trimdeck-cli: the read-back differs\n",
               stderr);
    return kExitDifferences;
  }
  if (o.eeprom) {
    // On the profile that was active, so that whatever the controller
    // stores with the EEPROM it stores as it was.
    progress.Step(QStringLiteral("writing the EEPROM"));
    c.WriteEeprom();
    progress.Clear();
    Print(QStringLiteral("EEPROM written"));
  }
  return kExitDone;
}

int Diff(Line& line, Progress& progress, const Options& o) {
  const LoadedBackup loaded = LoadFile(o.file, progress);
  line.Open(o.port);
  Controller c(line, progress, line.Tries() + 1);
  progress.Step(QStringLiteral("reading the status"));
  const int active = c.ActiveProfile();
  std::vector<int> order;
  for (const ProfileBackup& p : loaded.backup.profiles) order.push_back(p.profile);
  QStringList differences;
  ForEachProfile(c, progress, active, order, [&](int p, const QString& step) {
    progress.Step(step + QStringLiteral(": reading the configuration"));
    differences << Differences(p, loaded.backup.Find(p)->images, c.Read(), QStringLiteral("file"),
                               QStringLiteral("controller"));
  });
  progress.Clear();
  for (const QString& d : differences) Print(d);
  return differences.isEmpty() ? kExitDone : kExitDifferences;
}

std::atomic<bool> g_interrupted{false};
void OnInterrupt(int) { g_interrupted = true; }

int Monitor(Line& line, const Options& o) {
  line.Open(o.port);
  // Ctrl+C ends the log after the row in hand, as a finished run.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  QStringList names;
  names << QStringLiteral("time");
  for (int i = 0; i < proto::kRcChannelCount; ++i) names << QLatin1String(proto::rcChannelName(i));
  for (int i = 1; i <= proto::kMotorCount; ++i) names << QStringLiteral("M%1").arg(i);
  for (int i = 1; i <= proto::kServoOutputCount; ++i) names << QStringLiteral("S%1").arg(i);
  names << QStringLiteral("Battery") << QStringLiteral("PowerMeter") << QStringLiteral("RSSI");
  const bool csv = o.format == Format::Csv;
  if (csv) {
    Print(names.join(QLatin1Char(',')));
    std::fflush(stdout);
  }

  QElapsedTimer clock;
  clock.start();
  for (long long row = 0; (o.count < 0 || row < o.count) && !g_interrupted; ++row) {
    // Rows keep to the interval's grid; a slow line only makes them late.
    const qint64 due = row * qint64(o.intervalMs);
    while (clock.elapsed() < due && !g_interrupted) Line::Sleep(int(std::min<qint64>(due - clock.elapsed(), 20)));
    if (g_interrupted) break;
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    const auto rc = proto::decodeRcChannels(line.Request(cmdRcChannels, {}, QStringLiteral("RC channel request (105)")).payload.data());
    const auto motors = proto::decodeMotorOutputs(line.Request(cmdMotorOutputs, {}, QStringLiteral("motor output request (104)")).payload.data());
    const auto servos = proto::decodeServoOutputs(line.Request(cmdServoOutputs, {}, QStringLiteral("servo output request (103)")).payload.data());
    const auto analog = proto::decodeAnalog(line.Request(cmdAnalog, {}, QStringLiteral("analog request (110)")).payload.data());

    QStringList values;
    for (auto v : rc) values << QString::number(v);
    for (auto v : motors) values << QString::number(v);
    for (auto v : servos) values << QString::number(v);
    values << NumberText::BatteryVoltage(analog.voltageTenths) << QString::number(analog.power)
           << QString::number(analog.rssi);
    if (csv) {
      Print(time + QLatin1Char(',') + values.join(QLatin1Char(',')));
    } else {
      QStringList members{QStringLiteral("\"time\": \"%1\"").arg(time)};
      for (int i = 0; i < values.size(); ++i) members << QStringLiteral("\"%1\": %2").arg(names[i + 1], values[i]);
      Print(QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}'));
    }
    std::fflush(stdout);
  }
  return kExitDone;
}

}  // namespace

int Run(const Options& o) {
  Progress progress;
  try {
    if (o.command == Command::Ports) return Ports();
    Line line(Line::Settings{o.baud, o.timeoutMs, o.tries});
    line.SetRetryObserver([&progress, tries = o.tries](const QString& what, int attempt) {
      progress.Step(QStringLiteral("%1: no reply, try %2 of %3").arg(what).arg(attempt).arg(tries));
    });
    // Each command opens the line itself, after checking its file.
    switch (o.command) {
      case Command::Status: return Status(line, progress, o);
      case Command::Read: return Read(line, progress, o);
      case Command::Backup: return BackupTo(line, progress, o);
      case Command::Restore: return Restore(line, progress, o);
      case Command::Diff: return Diff(line, progress, o);
      case Command::Monitor: return Monitor(line, o);
      default: break;
    }
    return kExitUsage;
  } catch (const Failure& f) {
    progress.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "trimdeck-cli: %s\n", f.message.toUtf8().constData());
    return f.exitCode;
  }
}

}  // namespace cli
