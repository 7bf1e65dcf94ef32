#include "cli/CliOptions.h"

#include <QRegularExpression>
#include <cmath>
#include <optional>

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
  if (option == QLatin1String("--profile")) return c == Command::Read || c == Command::Restore;
  if (option == QLatin1String("--all")) return c == Command::Read || c == Command::Backup;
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
      if (v->isEmpty()) return fail(QStringLiteral("--port needs COM<n> or a device path"));
      o.port = *v;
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
      if (o.command == Command::None) return fail(QStringLiteral("unknown command \"%1\"").arg(arg));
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
  if (o.command == Command::Read && o.all && o.profile >= 0)
    return fail(QStringLiteral("read takes --profile or --all, not both"));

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
  if (o.command != Command::Ports && o.port.isEmpty())
    return fail(QStringLiteral("no port given: --port COM<n> or a device path (\"trimdeck-cli ports\" lists them)"));
  return result;
}

QString HelpText() {
  return QStringLiteral(
      "Usage: trimdeck-cli [--port COM<n>|DEVICE] [line options] COMMAND [options]\n"
      "Backs up, restores, compares and logs a Korvex flight controller.\n"
      "\n"
      "Commands:\n"
      "  ports                       list the serial ports: COM number, device, adapter\n"
      "  status                      the controller's status: active profile, status bytes\n"
      "  read [--profile N|--all] [--format text|json]\n"
      "                              servo and misc configuration, field by field\n"
      "                              (the active profile unless told otherwise)\n"
      "  backup FILE [--all]         the active profile, or all of them, into FILE\n"
      "  restore FILE [--profile N] [--eeprom]\n"
      "                              push each profile of FILE (or only profile N), read it\n"
      "                              back and compare; with --eeprom, and only when every\n"
      "                              byte matches, make the controller store it\n"
      "  diff FILE                   the controller against FILE, field by field\n"
      "  monitor [--interval MS] [--count N] [--format csv|json]\n"
      "                              RC inputs, motor and servo outputs, battery, power\n"
      "                              meter and RSSI, one row per interval (default 100 ms)\n"
      "\n"
      "Line options:\n"
      "  --port COM<n>|DEVICE        the port, by COM number (see \"ports\") or device path\n"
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
      "  1  differences (diff, or a restore whose read-back differs)\n"
      "  2  usage error or bad file\n"
      "  3  no reply from the controller\n"
      "  4  the port could not be opened\n"
      "\n"
      "  --help, --version\n")
      .arg(OneOf(kBaudRates), QString::number(proto::kProfileCount));
}

}  // namespace cli
