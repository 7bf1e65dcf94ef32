#include "cli/CliOptions.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "proto/Replies.h"

namespace cli {
namespace {

struct CommandName {
  Command command;
  const char* name;
};
constexpr CommandName kCommands[] = {
    {Command::Ports, "ports"},   {Command::Status, "status"},   {Command::Read, "read"},
    {Command::Backup, "backup"}, {Command::Restore, "restore"}, {Command::Diff, "diff"},
    {Command::Monitor, "monitor"},
};

const char* NameOf(Command c) {
  for (const CommandName& n : kCommands)
    if (n.command == c) return n.name;
  return "";
}

// "9600, 19200, 38400, 57600 or 115200": the values an option takes, in words.
template <typename Values>
QString OneOf(const Values& values) {
  QStringList words;
  for (const int v : values) words << QString::number(v);
  const QString last = words.takeLast();
  return words.isEmpty() ? last : words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// The profiles as the window numbers them: 1, 2, 3.
QList<int> ProfileNumbers() {
  QList<int> numbers;
  for (int p = 1; p <= proto::kProfileCount; ++p) numbers << p;
  return numbers;
}

// Which command takes which of the command options.
bool Takes(Command c, const QString& option) {
  if (option == QLatin1String("--profile")) return c == Command::Read || c == Command::Backup || c == Command::Restore;
  if (option == QLatin1String("--all")) return c == Command::Read || c == Command::Backup;
  if (option == QLatin1String("--force")) return c == Command::Backup || c == Command::Restore;
  if (option == QLatin1String("--format")) return c == Command::Read || c == Command::Monitor;
  if (option == QLatin1String("--eeprom")) return c == Command::Restore;
  if (option == QLatin1String("--interval") || option == QLatin1String("--count")) return c == Command::Monitor;
  return false;
}

bool TakesFile(Command c) { return c == Command::Backup || c == Command::Restore || c == Command::Diff; }

std::optional<long long> WholeNumber(const QString& text, long long min, long long max) {
  bool ok = false;
  const long long v = text.toLongLong(&ok);
  if (!ok || v < min || v > max) return std::nullopt;
  return v;
}

// "1", "0.5", "1s" or "250ms".
std::optional<int> Duration(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d+)?)(ms|s)?$"));
  const auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const double v = m.captured(1).toDouble();
  const double ms = m.captured(2) == QLatin1String("ms") ? v : v * 1000.0;
  if (!(ms >= 10 && ms <= 60000)) return std::nullopt;
  return static_cast<int>(std::lround(ms));
}

// The edits (insert, delete, replace a letter) that make one word the other.
int Distance(const QString& a, const QString& b) {
  std::vector<int> row(std::size_t(b.size()) + 1);
  for (int j = 0; j <= b.size(); ++j) row[std::size_t(j)] = j;
  for (int i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = i;
    for (int j = 1; j <= b.size(); ++j) {
      const int above = row[std::size_t(j)];
      const bool same = a[i - 1].toLower() == b[j - 1].toLower();
      row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[std::size_t(b.size())];
}

QString UnknownCommand(const QString& word) {
  QString message = QStringLiteral("unknown command \"%1\"").arg(word);
  const char* nearest = nullptr;
  int best = 3;   // more edits than two: no suggestion
  for (const CommandName& c : kCommands) {
    const QString name = QLatin1String(c.name);
    const int d = name.startsWith(word, Qt::CaseInsensitive) && word.size() >= 2 ? 1 : Distance(word, name);
    if (d < best) best = d, nearest = c.name;
  }
  if (nearest) message += QStringLiteral("; did you mean %1?").arg(QLatin1String(nearest));
  return message;
}

}  // namespace

ParsedArguments ParseArguments(const QStringList& arguments) {
  ParsedArguments result;
  Options& o = result.options;
  QStringList commandOptions;   // to check against the command once it is known
  bool formatGiven = false;
  QString formatText;

  auto fail = [&](const QString& message) {
    result.error = message;
    return result;
  };

  for (int i = 0; i < arguments.size(); ++i) {
    QString arg = arguments[i];
    QString value;
    bool hasValue = false;
    if (arg.startsWith(QLatin1String("--"))) {
      const int eq = arg.indexOf(QLatin1Char('='));
      if (eq > 0) {
        value = arg.mid(eq + 1);
        arg.truncate(eq);
        hasValue = true;
      }
    }
    QString missing;
    auto next = [&]() -> std::optional<QString> {
      if (hasValue) return value;
      if (i + 1 >= arguments.size()) {
        missing = arg + QStringLiteral(" needs a value");
        return std::nullopt;
      }
      return arguments[++i];
    };
    auto flag = [&]() {
      if (hasValue) missing = arg + QStringLiteral(" takes no value");
      return !hasValue;
    };

    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      if (!flag()) return fail(missing);
      o.help = true;
    } else if (arg == QLatin1String("--version")) {
      if (!flag()) return fail(missing);
      o.version = true;
    } else if (arg == QLatin1String("--port")) {
      const auto v = next();
      if (!v) return fail(missing);
      if (v->isEmpty()) return fail(QStringLiteral("--port needs COM<n>, a number or a device"));
      // "COM21-COM32" or "21-32": every number between, both ends included.
      static const QRegularExpression range(QStringLiteral("^(?:COM)?(\\d{1,2})-(?:COM)?(\\d{1,2})$"),
                                            QRegularExpression::CaseInsensitiveOption);
      const auto m = range.match(*v);
      QStringList named{*v};
      if (m.hasMatch()) {
        const int from = m.captured(1).toInt(), to = m.captured(2).toInt();
        if (from < 1 || to > 32 || from > to)
          return fail(QStringLiteral("--port takes a range of COM numbers from low to high within 1 to 32, not \"%1\"").arg(*v));
        named.clear();
        for (int n = from; n <= to; ++n) named << QStringLiteral("COM%1").arg(n);
      }
      for (const QString& p : named)
        if (!o.ports.contains(p)) o.ports << p;
      o.port = o.ports.first();
    } else if (arg == QLatin1String("--baud")) {
      const auto v = next();
      if (!v) return fail(missing);
      const auto rate = WholeNumber(*v, 1, 100000000);
      bool known = false;
      for (int r : kBaudRates) known = known || (rate && *rate == r);
      if (!known)
        return fail(QStringLiteral("--baud takes %1, not \"%2\"").arg(OneOf(kBaudRates), *v));
      o.baud = static_cast<int>(*rate);
    } else if (arg == QLatin1String("--timeout")) {
      const auto v = next();
      if (!v) return fail(missing);
      const auto ms = Duration(*v);
      if (!ms) return fail(QStringLiteral("--timeout takes seconds (\"1\", \"0.5\") or \"250ms\", 10 ms to 60 s, not \"%1\"").arg(*v));
      o.timeoutMs = *ms;
    } else if (arg == QLatin1String("--retries")) {
      const auto v = next();
      if (!v) return fail(missing);
      const auto n = WholeNumber(*v, 1, 100);
      if (!n) return fail(QStringLiteral("--retries takes the tries per request, 1 to 100, not \"%1\"").arg(*v));
      o.tries = static_cast<int>(*n);
    } else if (arg == QLatin1String("--profile")) {
      const auto v = next();
      if (!v) return fail(missing);
      const auto n = WholeNumber(*v, 1, proto::kProfileCount);
      if (!n) return fail(QStringLiteral("--profile takes %1, not \"%2\"").arg(OneOf(ProfileNumbers()), *v));
      o.profile = static_cast<int>(*n) - 1;
      commandOptions << arg;
    } else if (arg == QLatin1String("--all")) {
      if (!flag()) return fail(missing);
      o.all = true;
      commandOptions << arg;
    } else if (arg == QLatin1String("--force")) {
      if (!flag()) return fail(missing);
      o.force = true;
      commandOptions << arg;
    } else if (arg == QLatin1String("--eeprom")) {
      if (!flag()) return fail(missing);
      o.eeprom = true;
      commandOptions << arg;
    } else if (arg == QLatin1String("--format")) {
      const auto v = next();
      if (!v) return fail(missing);
      formatText = *v;
      formatGiven = true;
      commandOptions << arg;
    } else if (arg == QLatin1String("--interval")) {
      const auto v = next();
      if (!v) return fail(missing);
      const auto ms = WholeNumber(*v, 0, 3600000);
      if (!ms) return fail(QStringLiteral("--interval takes milliseconds, 0 to 3600000, not \"%1\"").arg(*v));
      o.intervalMs = static_cast<int>(*ms);
      commandOptions << arg;
    } else if (arg == QLatin1String("--count")) {
      const auto v = next();
      if (!v) return fail(missing);
      const auto n = WholeNumber(*v, 1, 1000000000000LL);
      if (!n) return fail(QStringLiteral("--count takes a number of rows, 1 or more, not \"%1\"").arg(*v));
      o.count = *n;
      commandOptions << arg;
    } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
      return fail(QStringLiteral("unknown option \"%1\"").arg(arg));
    } else if (o.command == Command::None) {
      for (const CommandName& c : kCommands)
        if (arg == QLatin1String(c.name)) o.command = c.command;
      if (o.command == Command::None) return fail(UnknownCommand(arg));
    } else if (TakesFile(o.command) && o.file.isNull()) {
      if (arg.isEmpty()) return fail(QStringLiteral("%1 needs a file name").arg(NameOf(o.command)));
      o.file = arg;
    } else {
      return fail(QStringLiteral("unexpected argument \"%1\"").arg(arg));
    }
  }

  if (o.help || o.version) return result;
  if (o.command == Command::None) return fail(QStringLiteral("no command given"));
  for (const QString& option : commandOptions)
    if (!Takes(o.command, option))
      return fail(QStringLiteral("%1 takes no %2").arg(NameOf(o.command), option));
  if (TakesFile(o.command) && o.file.isNull())
    return fail(QStringLiteral("%1 needs a file name").arg(NameOf(o.command)));
  if ((o.command == Command::Read || o.command == Command::Backup) && o.all && o.profile >= 0)
    return fail(QStringLiteral("%1 takes --profile or --all, not both").arg(NameOf(o.command)));
  if (o.command == Command::Backup && o.file == QLatin1String("-") && o.force)
    return fail(QStringLiteral("backup - writes to standard output: --force has nothing to replace"));

  if (o.command == Command::Monitor) o.format = Format::Csv;
  if (formatGiven) {
    const bool json = formatText == QLatin1String("json");
    const bool other = o.command == Command::Read ? formatText == QLatin1String("text")
                                                  : formatText == QLatin1String("csv");
    if (!json && !other)
      return fail(o.command == Command::Read
                      ? QStringLiteral("read --format takes text or json, not \"%1\"").arg(formatText)
                      : QStringLiteral("monitor --format takes csv or json, not \"%1\"").arg(formatText));
    o.format = json ? Format::Json : o.command == Command::Read ? Format::Text : Format::Csv;
  }
  if (o.ports.size() > 1 && (o.command == Command::Monitor || o.command == Command::Ports))
    return fail(QStringLiteral("%1 takes one --port").arg(NameOf(o.command)));
  if (o.command == Command::Backup && o.ports.size() > 1 && o.file == QLatin1String("-"))
    return fail(QStringLiteral("backup of several ports takes a folder or a name with {port}, not -"));
  if (o.command != Command::Ports && o.port.isEmpty())
    return fail(QStringLiteral("no port given: --port COM<n>, its number or a device (\"trimdeck-cli ports\" lists them)"));
  return result;
}

QString HelpText() {
  return QStringLiteral(
      "Usage: trimdeck-cli [--port PORT]... [line options] COMMAND [options]\n"
      "Backs up, restores, compares and logs a Korvex flight controller.\n"
      "\n"
      "Commands:\n"
      "  ports                       list the serial ports: COM number, device, adapter\n"
      "  status                      the controller's status: active profile, the other\n"
      "                              bytes by offset\n"
      "  read [--profile N|--all] [--format text|json]\n"
      "                              servo and misc configuration, field by field\n"
      "                              (the active profile unless told otherwise)\n"
      "  backup FILE|- [--profile N] [--force]\n"
      "                              all profiles (or only profile N) into FILE, or\n"
      "                              to standard output; an existing FILE is replaced only\n"
      "                              with --force\n"
      "  restore FILE [--profile N] [--eeprom] [--force]\n"
      "                              push each profile of FILE (or only profile N), read it\n"
      "                              back and compare; with --eeprom, and only when every\n"
      "                              byte matches, make the controller store it; a file\n"
      "                              saved from another board only with --force\n"
      "  diff FILE                   the controller against FILE, field by field\n"
      "  monitor [--interval MS] [--count N] [--format csv|json]\n"
      "                              RC inputs, motor and servo outputs, battery, power\n"
      "                              meter and RSSI, one row per interval (default 100 ms)\n"
      "\n"
      "Line options:\n"
      "  --port PORT                 COM<n> or its number (see \"ports\"), or a device:\n"
      "                              ttyACM0, /dev/ttyUSB0, /dev/serial/by-id/...; more than\n"
      "                              once, or a range (COM21-COM32), for status, read,\n"
      "                              backup (FILE a folder or a name with {port}), restore\n"
      "                              and diff: the boards are served side by side\n"
      "  --baud RATE                 %1 (default)\n"
      "  --timeout SECONDS           wait for each reply (default 1; \"250ms\" also works)\n"
      "  --retries N                 tries per request before giving up (default 3)\n"
      "\n"
      "Profiles are numbered 1 to %2, as the window shows them. Read-only counters\n"
      "(Max Throttle, Armed Count, LifeTime) are kept in a backup but never restored,\n"
      "and diff does not compare them.\n"
      "Results go to standard output; progress (when standard error is a terminal),\n"
      "warnings and errors to standard error.\n"
      "\n"
      "Exit codes:\n"
      "  0  done\n"
      "  1  differences (diff, or a restore whose read-back differs), or the result\n"
      "     could not be written\n"
      "  2  usage error or bad file\n"
      "  3  no reply from the controller\n"
      "  4  the port could not be opened\n"
      "  130, 143  stopped by Ctrl+C or SIGTERM (after the step in hand, back on the\n"
      "            profile that was active, with what was done)\n"
      "\n"
      "  --help, --version\n")
      .arg(OneOf(kBaudRates), QString::number(proto::kProfileCount));
}

}  // namespace cli
