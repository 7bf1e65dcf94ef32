#include "cli/Commands.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "backup/BackupFile.h"
#include "backup/Fields.h"
#include "backup/Files.h"
#include "backup/Steps.h"
#include "cli/Board.h"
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

// Standard output, checked: the first write that fails (a full disk, a
// reader that went away) is kept, and the command ends with it as exit 1.
std::atomic<int> g_outputError{0};

// While several boards are served side by side, each one's results gather
// here (printed in port order at the end) and its lines on standard error
// carry its name.
thread_local QByteArray* t_results = nullptr;
thread_local QByteArray t_errorPrefix;

bool Emit(const QByteArray& bytes) {
  if (t_results) {
    t_results->append(bytes);
    return true;
  }
  if (g_outputError) return false;
  if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) != std::size_t(bytes.size()))
    g_outputError = errno ? errno : EIO;
  return g_outputError == 0;
}

bool Flush() {
  if (!g_outputError && std::fflush(stdout) != 0) g_outputError = errno ? errno : EIO;
  return g_outputError == 0;
}

void Print(const QString& line) { Emit(line.toUtf8() + '\n'); }

// One line on standard error, whole (the boards' threads share it).
void Say(const QString& line) {
  static const QString program = QStringLiteral("trimdeck-cli: ");
  const QByteArray text = line.startsWith(program)
                              ? program.toUtf8() + t_errorPrefix + line.mid(program.size()).toUtf8() + '\n'
                              : t_errorPrefix + line.toUtf8() + '\n';
  std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
}

// Ctrl+C and SIGTERM ask the steps to stop after the step in hand (128 plus
// the signal is the exit code); a second one ends the program at once, for a
// line that hangs.
std::atomic<int> g_stop{0};

void OnStop(int signal) {
  if (g_stop.exchange(128 + signal) != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

void CatchStops() {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // A reader that went away shows as a failed write (EPIPE), not as death.
  std::signal(SIGPIPE, SIG_IGN);
}

const QString kProgram = QStringLiteral("trimdeck-cli " TRIMDECK_VERSION);

// One line of progress on standard error, rewritten in place, and only when
// a person is watching; warnings always, each on a line of its own.
class Progress : public backup::Observer {
 public:
  // `shown`: the progress line, when standard error is a terminal.
  explicit Progress(bool shown = true) : m_enabled(shown && ::isatty(STDERR_FILENO) == 1) {}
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
    Say(QStringLiteral("trimdeck-cli: warning: ") + text);
  }
  int StopCode() const override { return g_stop.load(); }

 private:
  bool m_enabled;
  bool m_shown = false;
};

LoadedBackup LoadFile(const QString& path, Progress& progress) {
  const FileText file = ReadRegularFile(path);
  if (!file.error.isEmpty()) throw Failure{kExitUsage, file.error + QStringLiteral("; nothing was sent")};
  LoadedBackup loaded = ReadBackup(file.text, path);
  if (!loaded.error.isEmpty()) throw Failure{kExitUsage, loaded.error + QStringLiteral("; nothing was sent")};
  for (const QString& w : loaded.warnings) progress.Warn(w);
  return loaded;
}

// A failure once the controller was reached also says where it was left.
Failure WithStanding(Failure f, const Controller& c, const QString& lost) {
  if (c.Active() < 0) return f;
  if (!lost.isEmpty()) f.message += QStringLiteral("; ") + lost;
  f.message += QStringLiteral("; ") + Standing(c.Active(), c.Current());
  return f;
}

// The profiles a command names: all of them, only N, or the active one.
std::vector<int> Wanted(const Options& o, bool allByDefault) {
  if (o.profile >= 0) return {o.profile};
  if (o.all || allByDefault) return AllProfiles();
  return {};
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
  Print(QStringLiteral("Active profile = %1 (byte %2)")
            .arg(p < proto::kProfileCount
                     ? QString::number(p + 1)
                     : QStringLiteral("none: the byte is %1, not a profile 1 to %2; backup, restore and diff "
                                      "refuse this controller")
                           .arg(p)
                           .arg(proto::kProfileCount))
            .arg(proto::kStatusProfileByte));
  // The other bytes' meaning is not known: each run of them by its offsets.
  auto bytes = [&r](int from, int to) {
    QStringList hex;
    for (int i = from; i < to; ++i) hex << QStringLiteral("%1").arg(r.payload[i], 2, 16, QLatin1Char('0')).toUpper();
    const QString offsets = to - from == 1 ? QStringLiteral("Byte %1").arg(from)
                                           : QStringLiteral("Bytes %1-%2").arg(from).arg(to - 1);
    Print(QStringLiteral("%1 = %2").arg(offsets, hex.join(QLatin1Char(' '))));
  };
  const int known = int(proto::kStatusProfileByte);
  if (known > 0) bytes(0, known);
  if (r.size > known + 1) bytes(known + 1, r.size);
  return kExitDone;
}

int Read(Line& line, Progress& progress, const Options& o) {
  line.Open(o.port);
  Controller c(line, progress, line.Tries() + 1);
  Backup b;
  try {
    b = ReadProfiles(c, progress, Wanted(o, false), kProgram);
  } catch (const Failure& f) {
    throw WithStanding(f, c, QString());
  }
  progress.Clear();
  if (o.format == Format::Json) {
    Emit(WriteBackup(b));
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
  // The path is checked, and its temporary file made, before the line: a
  // file that cannot be written costs no traffic.
  const bool toOutput = o.file == QLatin1String("-");
  SafeFile file;
  if (!toOutput)
    if (const QString error = file.Open(o.file, o.force); !error.isEmpty()) throw Failure{kExitUsage, error};
  line.Open(o.port);
  Controller c(line, progress, line.Tries() + 1);
  const std::vector<int> wanted = Wanted(o, true);
  Backup b;
  try {
    b = ReadProfiles(c, progress, wanted, kProgram);
  } catch (const Failure& f) {
    throw WithStanding(f, c, QStringLiteral("nothing was saved"));
  }
  b.board = BoardIdentity(line.Device());
  const QByteArray text = WriteBackup(b);
  if (toOutput) {
    Emit(text);
  } else if (const QString error = file.Commit(text); !error.isEmpty()) {
    throw Failure{kExitUsage, error};
  }
  progress.Clear();
  const QString profiles = wanted.size() == 1 ? QStringLiteral("profile %1").arg(wanted.front() + 1)
                                              : QStringLiteral("profiles %1-%2").arg(wanted.front() + 1).arg(wanted.back() + 1);
  Say(QStringLiteral("Saved %1 of %2 to %3")
          .arg(profiles, line.Name(), toOutput ? QStringLiteral("standard output") : o.file));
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
  const QString board = BoardIdentity(line.Device());
  if (FromOtherBoard(loaded.backup, board) && !o.force)
    throw Failure{kExitUsage, QStringLiteral("%1 was saved from board %2; %3 is board %4 (use --force to restore it "
                                             "there); nothing was sent")
                                  .arg(o.file, Printable(loaded.backup.board), line.Name(), Printable(board))};
  Controller c(line, progress, line.Tries() + 1);
  RestoreReport report;
  auto summary = [&]() {
    progress.Clear();
    for (const QString& l : report.ProfileLines()) Print(l);
    for (const ProfileOutcome& p : report.profiles)
      for (const QString& d : p.differences) Print(d);
  };
  try {
    RestoreProfiles(c, progress, targets, o.eeprom, report);
  } catch (Failure& f) {
    // Nothing pushed before the status answered: the message says so.
    if (report.active < 0) throw;
    summary();
    if (o.eeprom) Print(QStringLiteral("EEPROM not written"));
    f.message += QStringLiteral("; ") + Standing(report.active, report.standing);
    throw;
  }
  summary();
  if (!report.AllEqual()) {
    Say(o.eeprom ? QStringLiteral("trimdeck-cli: the read-back differs: no EEPROM write was sent")
                 : QStringLiteral("trimdeck-cli: the read-back differs"));
    return kExitDifferences;
  }
  if (report.eepromWritten) Print(QStringLiteral("EEPROM written"));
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
  try {
    ForEachProfile(c, progress, active, order, [&](int p, const QString& step) {
      progress.Step(step + QStringLiteral(": reading the configuration"));
      differences << Differences(p, loaded.backup.Find(p)->images, c.Read(), QStringLiteral("file"),
                                 QStringLiteral("controller"));
    });
  } catch (const Failure& f) {
    throw WithStanding(f, c, QString());
  }
  // The board too: a file of another board differs whatever its values.
  const QString board = BoardIdentity(line.Device());
  if (FromOtherBoard(loaded.backup, board))
    differences.prepend(QStringLiteral("Board: file %1, controller %2").arg(Printable(loaded.backup.board), Printable(board)));
  progress.Clear();
  for (const QString& d : differences) Print(d);
  return differences.isEmpty() ? kExitDone : kExitDifferences;
}

// A live reply and the bytes its values take.
struct LiveRequest {
  std::uint8_t command;
  const char* what;
  std::size_t size;
};

int Monitor(Line& line, Progress& progress, const Options& o) {
  line.Open(o.port);
  // Ctrl+C ends the log after the row in hand, as a finished run.
  QStringList names;
  names << QStringLiteral("time");
  for (int i = 0; i < proto::kRcChannelCount; ++i) names << QLatin1String(proto::rcChannelName(i));
  for (int i = 1; i <= proto::kMotorCount; ++i) names << QStringLiteral("M%1").arg(i);
  for (int i = 1; i <= proto::kServoOutputCount; ++i) names << QStringLiteral("S%1").arg(i);
  names << QStringLiteral("Battery") << QStringLiteral("PowerMeter") << QStringLiteral("RSSI");
  const bool csv = o.format == Format::Csv;
  if (csv) {
    Print(names.join(QLatin1Char(',')));
    Flush();
  }

  const LiveRequest requests[] = {
      {cmdRcChannels, "RC channel request (105)", 2 * proto::kRcChannelCount},
      {cmdMotorOutputs, "motor output request (104)", 2 * proto::kMotorCount},
      {cmdServoOutputs, "servo output request (103)", 2 * proto::kServoOutputCount},
      {cmdAnalog, "analog request (110)", 5},
  };
  long long skipped = 0, rows = 0;
  QElapsedTimer clock;
  clock.start();
  // Ends also when the reader of standard output went away.
  for (long long row = 0; (o.count < 0 || row < o.count) && !g_stop && !g_outputError; ++row) {
    // Rows keep to the interval's grid; a slow line only makes them late.
    const qint64 due = row * qint64(o.intervalMs);
    while (clock.elapsed() < due && !g_stop) Line::Sleep(int(std::min<qint64>(due - clock.elapsed(), 20)));
    if (g_stop) break;
    ++rows;
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    Reply replies[std::size(requests)];
    QString shortReply;
    for (std::size_t i = 0; i < std::size(requests); ++i) {
      replies[i] = line.Request(requests[i].command, {}, QLatin1String(requests[i].what));
      if (replies[i].size < requests[i].size && shortReply.isEmpty())
        shortReply = QStringLiteral("the %1 was answered with %2 bytes, fewer than the %3 its values take")
                         .arg(QLatin1String(requests[i].what))
                         .arg(replies[i].size)
                         .arg(requests[i].size);
    }
    // Beyond a short reply's size the payload reads as zeros: such a row
    // would log values the controller never sent.
    if (!shortReply.isEmpty()) {
      ++skipped;
      progress.Warn(QStringLiteral("row %1 at %2 skipped: %3").arg(row + 1).arg(time, shortReply));
      continue;
    }
    const auto rc = proto::decodeRcChannels(replies[0].payload.data());
    const auto motors = proto::decodeMotorOutputs(replies[1].payload.data());
    const auto servos = proto::decodeServoOutputs(replies[2].payload.data());
    const auto analog = proto::decodeAnalog(replies[3].payload.data());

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
    Flush();
  }
  if (skipped > 0) progress.Warn(QStringLiteral("%1 of %2 rows skipped for short replies").arg(skipped).arg(rows));
  return kExitDone;
}

// One command on one port; `message` gets the failure's message.
int RunOne(const Options& o, Progress& progress, QString* message) {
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
      case Command::Monitor: return Monitor(line, progress, o);
      default: break;
    }
    return kExitUsage;
  } catch (const Failure& f) {
    progress.Clear();
    Flush();
    Say(QStringLiteral("trimdeck-cli: ") + f.message);
    if (message) *message = f.message;
    return f.exitCode;
  }
}

// The port as a file name: "COM21", "ttyACM0", "usb-Korvex_KVX_0042-if00".
QString PortFileName(const QString& port) {
  QString name;
  DeviceOf(port, &name);
  name = name.section(QLatin1Char('/'), -1);
  for (QChar& c : name)
    if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('_'))
      c = QLatin1Char('_');
  return name;
}

// Each port's file: FILE with {port} replaced, FILE/<port>.json for a
// folder, else FILE itself (one file restored onto, or compared with, every
// board).
QString FileFor(const QString& file, const QString& port, Command command) {
  if (file.contains(QLatin1String("{port}"))) return QString(file).replace(QLatin1String("{port}"), PortFileName(port));
  if (command == Command::Backup || QFileInfo(file).isDir())
    return QDir(file).filePath(PortFileName(port) + QStringLiteral(".json"));
  return file;
}

// Several boards side by side, one thread each: their results in port order,
// then one row per port with its result and exit code. The exit code is the
// worst of theirs; Ctrl+C stops them all, each by the same rules as one.
int RunMany(const Options& o) {
  if (o.command == Command::Backup && !o.file.contains(QLatin1String("{port}")) && !QFileInfo(o.file).isDir()) {
    Say(QStringLiteral("trimdeck-cli: %1: backup of several ports needs an existing folder or a name with {port}")
            .arg(o.file));
    return kExitUsage;
  }
  struct Board {
    QString port;
    QByteArray results;
    int code = kExitUsage;
    QString message;
  };
  std::vector<Board> boards(std::size_t(o.ports.size()));
  std::vector<std::unique_ptr<QThread>> threads;
  for (int i = 0; i < o.ports.size(); ++i) {
    Board& b = boards[std::size_t(i)];
    DeviceOf(o.ports[i], &b.port);
    Options one = o;
    one.port = o.ports[i];
    one.ports = {one.port};
    if (!o.file.isEmpty()) one.file = FileFor(o.file, one.port, o.command);
    threads.emplace_back(QThread::create([one, &b] {
      t_results = &b.results;
      t_errorPrefix = (b.port + QStringLiteral(": ")).toUtf8();
      Progress progress(false);
      b.code = RunOne(one, progress, &b.message);
    }));
    threads.back()->start();
  }
  for (auto& t : threads) t->wait();

  int worst = kExitDone;
  for (const Board& b : boards) {
    if (!b.results.isEmpty()) {
      Print(QStringLiteral("== ") + b.port);
      Emit(b.results);
    }
    worst = std::max(worst, b.code);
  }
  QStringList names{QStringLiteral("PORT")};
  for (const Board& b : boards) names << b.port;
  int width = 0;
  for (const QString& n : names) width = std::max(width, int(n.size()));
  Print(QStringLiteral("%1  EXIT  RESULT").arg(names[0], -width));
  for (const Board& b : boards) {
    const QString result = b.code == kExitDone           ? QStringLiteral("done")
                           : !b.message.isEmpty()        ? b.message
                           : b.code == kExitDifferences ? QStringLiteral("differences")
                                                         : QStringLiteral("failed");
    Print(QStringLiteral("%1  %2  %3").arg(b.port, -width).arg(b.code, 4).arg(result));
  }
  return worst;
}

}  // namespace

int Run(const Options& o) {
  CatchStops();
  int code = kExitUsage;
  if (o.ports.size() > 1) {
    code = RunMany(o);
  } else {
    // One port takes a folder or a {port} name as several do.
    Options one = o;
    if (!o.file.isEmpty() && o.file != QLatin1String("-") &&
        (o.file.contains(QLatin1String("{port}")) || QFileInfo(o.file).isDir()))
      one.file = FileFor(o.file, o.port, o.command);
    Progress progress;
    code = RunOne(one, progress, nullptr);
    progress.Clear();
  }
  // A result that did not reach its reader is no result.
  if (!Flush() || std::ferror(stdout)) {
    std::fprintf(stderr, "trimdeck-cli: cannot write the result: %s\n", std::strerror(g_outputError ? g_outputError.load() : EIO));
    return code == kExitDone ? kExitDifferences : code;
  }
  return code;
}

}  // namespace cli
