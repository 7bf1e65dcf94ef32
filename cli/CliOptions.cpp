/*
 * Turns the words after the program name into an Options value or one error message, and writes
 * the --help text from the same two tables, kCommands and kOptions. ParseArguments first walks the
 * words in order, lets the Take functions check and store values, and remembers which options were
 * given. Only then, with the command known, does it check that the options suit the command and
 * each other, and settle values such as --format whose choices depend on it. HelpText walks the
 * same tables, so a row added there reaches both the parser and the help.
 */
#include "cli/CliOptions.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/serial/PortMap.h"
#include "proto/Replies.h"

namespace cli {
namespace {

// The layout of --help: a name, then its description from this column on.
constexpr int kHelpColumn = 30;

using CommandSet = unsigned;
// The enum value is the bit number, so Read (3) becomes 8. Sets are joined with | and tested with
// &; a command numbered 32 or higher would not fit a 32-bit unsigned.
constexpr CommandSet Bit(Command c) { return 1u << unsigned(c); }
constexpr CommandSet kAnyCommand = ~0u;

// A command needs a row here to be recognised, named in messages and listed in --help.
// Command::None has no row.
struct CommandRow {
  Command command;
  const char* name;
  const char* operand;   // the file it takes, as --help shows it; nullptr: none
  const char* help;      // its description in --help, one line per line
};
// The order is that of --help, and it also breaks ties in UnknownCommand: of two equally near
// names the earlier one is suggested.
constexpr CommandRow kCommands[] = {
    {Command::Ports, "ports", nullptr, "list the serial ports: COM number, device, adapter"},
    {Command::Status, "status", nullptr,
     "the controller's status: active profile, the other\n"
     "bytes by offset"},
    {Command::Read, "read", nullptr,
     "servo and misc configuration, field by field\n"
     "(the active profile unless told otherwise)"},
    {Command::Backup, "backup", "FILE|-",
     "all profiles (or only profile N) into FILE, or\n"
     "to standard output; an existing FILE is replaced only\n"
     "with --force"},
    {Command::Restore, "restore", "FILE",
     "push each profile of FILE (or only profile N), read it\n"
     "back and compare; with --eeprom, and only when every\n"
     "byte matches, make the controller store it; a file\n"
     "saved from another board only with --force"},
    {Command::Diff, "diff", "FILE", "the controller against FILE, field by field"},
    {Command::Monitor, "monitor", nullptr,
     "RC inputs, motor and servo outputs, battery, power\n"
     "meter and RSSI, one row per interval (default 100 ms)"},
};

// The search result is used without a check for the end of the table, so the command must have a
// row. ParseArguments calls this, through NameOf and TakesFile, only once the command is no longer
// None.
const CommandRow& RowOf(Command c) {
  return *std::find_if(std::begin(kCommands), std::end(kCommands), [c](const CommandRow& r) { return r.command == c; });
}
const char* NameOf(Command c) { return RowOf(c).name; }
// An operand is both shown in --help and required: ParseArguments refuses such a command without a
// file name.
bool TakesFile(Command c) { return RowOf(c).operand != nullptr; }

// "9600, 19200, 38400, 57600 or 115200": the values an option takes, in words.
QString OneOf(QStringList words) {
  // Taking the last word needs a list that is not empty. With one word left over there is nothing
  // to join, and it is returned alone.
  const QString last = words.takeLast();
  return words.isEmpty() ? last : words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}
// For the baud rates and the profile numbers. The call at its end passes a QStringList, for which
// the plain function above is preferred to this template, so it does not call itself.
template <typename Numbers>
QString OneOf(const Numbers& numbers) {
  QStringList words;
  for (const int v : numbers) words << QString::number(v);
  return OneOf(words);
}

// The profiles as the window numbers them: 1, 2, 3.
QList<int> ProfileNumbers() {
  QList<int> numbers;
  for (int p = 1; p <= proto::kProfileCount; ++p) numbers << p;
  return numbers;
}

// The number in `text` when it lies within min and max, both included. Empty text, trailing
// letters and a number too large for long long all leave `ok` false and give nullopt, so callers
// need only one test.
std::optional<long long> WholeNumber(const QString& text, long long min, long long max) {
  bool ok = false;
  const long long v = text.toLongLong(&ok);
  if (!ok || v < min || v > max) return std::nullopt;
  return v;
}

// "1", "0.5", "1s" or "250ms".
std::optional<int> Duration(const QString& text) {
  // A number without a unit means seconds: "0.5" gives 500 ms, "250ms" gives 250. A sign does not
  // match, so negative times end here.
  static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d+)?)(ms|s)?$"));
  const auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const double v = m.captured(1).toDouble();
  const double ms = m.captured(2) == QLatin1String("ms") ? v : v * 1000.0;
  // Checked before rounding, so "9.9ms" is refused although it would round to 10, and the cast
  // below always gets a value that fits an int.
  if (!(ms >= 10 && ms <= 60000)) return std::nullopt;
  return static_cast<int>(std::lround(ms));
}

// The edits (insert, delete, replace a letter) that make one word the other.
int Distance(const QString& a, const QString& b) {
  // One row of the edit table is enough: after round i, row[j] holds the edits between the first i
  // letters of a and the first j letters of b. It starts as the row for an empty a, where j
  // letters must be inserted.
  std::vector<int> row(std::size_t(b.size()) + 1);
  for (int j = 0; j <= b.size(); ++j) row[std::size_t(j)] = j;
  for (int i = 1; i <= a.size(); ++i) {
    // The value up and to the left, which the inner loop overwrites before it is needed. That is
    // why `above` is saved first and handed on as the next diagonal.
    int diagonal = row[0];
    row[0] = i;
    for (int j = 1; j <= b.size(); ++j) {
      const int above = row[std::size_t(j)];
      // Letter case costs nothing. Two swapped letters cost two edits: "raed" is 2 away from
      // "read".
      const bool same = a[i - 1].toLower() == b[j - 1].toLower();
      row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[std::size_t(b.size())];
}

// The message for a first word that is no command, with the nearest command name when one is close
// enough.
QString UnknownCommand(const QString& word) {
  QString message = QStringLiteral("unknown command \"%1\"").arg(word);
  const char* nearest = nullptr;
  int best = 3;   // more edits than two: no suggestion
  for (const CommandRow& c : kCommands) {
    const QString name = QLatin1String(c.name);
    // The beginning of a name, two letters or more, counts as one edit, since its real distance
    // may be large: "mon" is four letters short of "monitor" and still suggests it. "re" fits both
    // read and restore and suggests read, the earlier row. "READ" also lands here, because
    // ParseArguments compares command names with their case.
    const int d = name.startsWith(word, Qt::CaseInsensitive) && word.size() >= 2 ? 1 : Distance(word, name);
    if (d < best) best = d, nearest = c.name;
  }
  if (nearest) message += QStringLiteral("; did you mean %1?").arg(QLatin1String(nearest));
  return message;
}

// ---------------------------------------------------------- the options

struct OptionRow;
// Checks an option's value and puts it into the options; the error, or empty.
using Take = QString (*)(Options& o, const QString& value, const OptionRow& row);

// Where --help lists an option.
enum class Listed { Closing, LineOptions, CommandLines };

// A row is either a flag (`flag` set, `value` and `take` null) or an option with a value (`value`
// and `take` both set). The parser calls `take` without a null check whenever `flag` is null. Two
// rows may share a name if their `takenBy` sets differ, as the two --format rows do. A row listed
// under LineOptions also needs `help`.
struct OptionRow {
  const char* name;
  CommandSet takenBy = kAnyCommand;
  const char* value = nullptr;          // its value as --help names it; nullptr: a flag
  bool Options::*flag = nullptr;        // a flag sets this
  Take take = nullptr;                  // a value goes through this
  Listed listed = Listed::CommandLines;
  const char* help = nullptr;           // under "Line options", one line per line; %1: the baud rates
  const char* alias = nullptr;
  // A value whose meaning depends on the command is taken once the command
  // is known: the last one given, or else the first of its choices ("a|b").
  bool byCommand = false;
  CommandSet unlisted = 0;              // commands that take it without --help showing it
  const char* orElse = nullptr;         // the option it cannot stand with; --help shows "[orElse|name]"
};

// Adds to the ports already given, where the other value options replace what an earlier one
// stored. Whether a port or device exists is not checked here.
QString TakePort(Options& o, const QString& v, const OptionRow&) {
  if (v.isEmpty()) return QStringLiteral("--port needs COM<n>, a number or a device");
  // "COM21-COM32" or "21-32": every number between, both ends included.
  static const QRegularExpression range(QStringLiteral("^(?:COM)?(\\d{1,2})-(?:COM)?(\\d{1,2})$"),
                                        QRegularExpression::CaseInsensitiveOption);
  const auto m = range.match(v);
  // Anything that is not a range goes on as it was written, whether "COM5", "5" or a device path.
  QStringList named{v};
  if (m.hasMatch()) {
    const int from = m.captured(1).toInt(), to = m.captured(2).toInt();
    // Equal ends are a range of one port. The pattern allows at most two digits, so toInt cannot
    // overflow; "COM100-COM101" is no range by that pattern and counts as a device name.
    if (from < 1 || to > PortMap::kMaxComPorts || from > to)
      return QStringLiteral("--port takes a range of COM numbers from low to high within 1 to %1, not \"%2\"")
          .arg(PortMap::kMaxComPorts)
          .arg(v);
    // The range's own text gives way to its numbers: "21-23" becomes COM21, COM22 and COM23.
    named.clear();
    for (int n = from; n <= to; ++n) named << QStringLiteral("COM%1").arg(n);
  }
  for (const QString& p : named)
    if (!o.ports.contains(p)) o.ports << p;
  // The first port of the whole command line, not of this option, since `ports` keeps its order
  // over repeated calls. The list cannot be empty: there is at least one name by now.
  o.port = o.ports.first();
  return {};
}

// The list of rates decides; the bounds given to WholeNumber only keep the value within an int.
QString TakeBaud(Options& o, const QString& v, const OptionRow&) {
  const auto rate = WholeNumber(v, 1, 100000000);
  if (!rate || std::find(std::begin(kBaudRates), std::end(kBaudRates), *rate) == std::end(kBaudRates))
    return QStringLiteral("--baud takes %1, not \"%2\"").arg(OneOf(kBaudRates), v);
  o.baud = static_cast<int>(*rate);
  return {};
}

// A bare number is in seconds here but in milliseconds for --interval: "--timeout 250" means 250 s
// and is refused as over 60 s.
QString TakeTimeout(Options& o, const QString& v, const OptionRow&) {
  const auto ms = Duration(v);
  if (!ms) return QStringLiteral("--timeout takes seconds (\"1\", \"0.5\") or \"250ms\", 10 ms to 60 s, not \"%1\"").arg(v);
  o.timeoutMs = *ms;
  return {};
}

// The value counts tries, the first one included, so 1 is the lowest that makes sense.
QString TakeRetries(Options& o, const QString& v, const OptionRow&) {
  const auto n = WholeNumber(v, 1, 100);
  if (!n) return QStringLiteral("--retries takes the tries per request, 1 to 100, not \"%1\"").arg(v);
  o.tries = static_cast<int>(*n);
  return {};
}

// Users count profiles from 1, the program from 0: "1" is stored as 0. The default of -1 therefore
// stays distinct as "not given".
QString TakeProfile(Options& o, const QString& v, const OptionRow&) {
  const auto n = WholeNumber(v, 1, proto::kProfileCount);
  if (!n) return QStringLiteral("--profile takes %1, not \"%2\"").arg(OneOf(ProfileNumbers()), v);
  o.profile = static_cast<int>(*n) - 1;
  return {};
}

// 0 is allowed and makes each row due at once, so the monitor runs as fast as the line answers.
QString TakeInterval(Options& o, const QString& v, const OptionRow&) {
  const auto ms = WholeNumber(v, 0, 3600000);
  if (!ms) return QStringLiteral("--interval takes milliseconds, 0 to 3600000, not \"%1\"").arg(v);
  o.intervalMs = static_cast<int>(*ms);
  return {};
}

// The upper bound is beyond a 32-bit int, hence the long long. 0 is refused, and no value can
// produce the -1 that stands for "until interrupted".
QString TakeCount(Options& o, const QString& v, const OptionRow&) {
  const auto n = WholeNumber(v, 1, 1000000000000LL);
  if (!n) return QStringLiteral("--count takes a number of rows, 1 or more, not \"%1\"").arg(v);
  o.count = *n;
  return {};
}

// One of the command's formats, named in its row ("text|json").
QString TakeFormat(Options& o, const QString& v, const OptionRow& row) {
  struct Word {
    const char* word;
    Format format;
  };
  static constexpr Word kWords[] = {{"text", Format::Text}, {"json", Format::Json}, {"csv", Format::Csv}};
  // The row's `value` is both the text in --help and the list of words accepted. "csv" is in
  // kWords, yet "read --format csv" fails because that row offers only "text|json".
  const QStringList choices = QString::fromLatin1(row.value).split(QLatin1Char('|'));
  for (const Word& w : kWords)
    if (v == QLatin1String(w.word) && choices.contains(v)) {
      o.format = w.format;
      return {};
    }
  // Names the command, so this must not run before the command is known; the `byCommand` mark on
  // the rows sees to that.
  return QStringLiteral("%1 %2 takes %3, not \"%4\"").arg(NameOf(o.command), row.name, OneOf(choices), v);
}

constexpr CommandSet kReadBackupRestore = Bit(Command::Read) | Bit(Command::Backup) | Bit(Command::Restore);

// Every option of the command line, in the order --help lists them.
const OptionRow kOptions[] = {
    {.name = "--help", .flag = &Options::help, .listed = Listed::Closing, .alias = "-h"},
    {.name = "--version", .flag = &Options::version, .listed = Listed::Closing},

    {.name = "--port", .value = "PORT", .take = TakePort, .listed = Listed::LineOptions,
     .help = "COM<n> or its number (see \"ports\"), or a device:\n"
             "ttyACM0, /dev/ttyUSB0, /dev/serial/by-id/...; more than\n"
             "once, or a range (COM21-COM32), for status, read,\n"
             "backup (FILE a folder or a name with {port}), restore\n"
             "and diff: the boards are served side by side"},
    {.name = "--baud", .value = "RATE", .take = TakeBaud, .listed = Listed::LineOptions, .help = "%1 (default)"},
    {.name = "--timeout", .value = "SECONDS", .take = TakeTimeout, .listed = Listed::LineOptions,
     .help = "wait for each reply (default 1; \"250ms\" also works)"},
    {.name = "--retries", .value = "N", .take = TakeRetries, .listed = Listed::LineOptions,
     .help = "tries per request before giving up (default 3)"},

    {.name = "--profile", .takenBy = kReadBackupRestore, .value = "N", .take = TakeProfile},
    // Backup takes every profile unless told otherwise: --all changes nothing there.
    {.name = "--all", .takenBy = Bit(Command::Read) | Bit(Command::Backup), .flag = &Options::all,
     .unlisted = Bit(Command::Backup), .orElse = "--profile"},
    {.name = "--eeprom", .takenBy = Bit(Command::Restore), .flag = &Options::eeprom},
    {.name = "--force", .takenBy = Bit(Command::Backup) | Bit(Command::Restore), .flag = &Options::force},
    {.name = "--interval", .takenBy = Bit(Command::Monitor), .value = "MS", .take = TakeInterval},
    {.name = "--count", .takenBy = Bit(Command::Monitor), .value = "N", .take = TakeCount},
    {.name = "--format", .takenBy = Bit(Command::Read), .value = "text|json", .take = TakeFormat, .byCommand = true},
    {.name = "--format", .takenBy = Bit(Command::Monitor), .value = "csv|json", .take = TakeFormat, .byCommand = true},
};

// The option a word names, for the first command that takes it (a row
// taken by command is looked up again once the command is known).
const OptionRow* OptionNamed(const QString& word, CommandSet commands = kAnyCommand) {
  for (const OptionRow& r : kOptions)
    if ((word == QLatin1String(r.name) || (r.alias && word == QLatin1String(r.alias))) && (r.takenBy & commands))
      return &r;
  // With the default set this means an unknown word; with one command's bit it means that this
  // command does not take the option.
  return nullptr;
}

}  // namespace

// Stops at the first error. The options then hold whatever was stored up to that point, so a
// caller must look at `error` before using them.
ParsedArguments ParseArguments(const QStringList& arguments) {
  ParsedArguments result;
  Options& o = result.options;
  // The options in the order given, to check against the command once it is known.
  struct Given {
    const OptionRow* row;
    QString value;
  };
  std::vector<Given> given;
  // Compares names rather than row pointers, as one name can have several rows.
  auto named = [&given](const char* name) {
    return std::any_of(given.begin(), given.end(), [name](const Given& g) { return qstrcmp(g.row->name, name) == 0; });
  };

  auto fail = [&](const QString& message) {
    result.error = message;
    return result;
  };

  for (int i = 0; i < arguments.size(); ++i) {
    QString arg = arguments[i];
    QString value;
    bool hasValue = false;
    if (arg.startsWith(QLatin1String("--"))) {
      // Splits at the first "=", so a value may contain more of them. `hasValue` keeps "--port="
      // (an empty value, which TakePort refuses) apart from "--port" (the next word is the value).
      const int eq = arg.indexOf(QLatin1Char('='));
      if (eq > 0) {
        value = arg.mid(eq + 1);
        arg.truncate(eq);
        hasValue = true;
      }
    }

    if (const OptionRow* row = OptionNamed(arg)) {
      if (!row->value && hasValue) return fail(arg + QStringLiteral(" takes no value"));
      if (row->value && !hasValue) {
        if (i + 1 >= arguments.size()) return fail(arg + QStringLiteral(" needs a value"));
        // The next word is taken even if it starts with a dash: "--count -5" reaches TakeCount,
        // which refuses it with its own message.
        value = arguments[++i];
      }
      if (row->flag) {
        o.*row->flag = true;
      } else if (!row->byCommand) {
        if (const QString error = row->take(o, value, *row); !error.isEmpty()) return fail(error);
      }
      // For a `byCommand` row this is the only place its value is kept until the command is known.
      given.push_back(Given{row, value});
    } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
      // A lone "-" does not come here. It counts as an ordinary word, so that "backup -" can name
      // standard output.
      return fail(QStringLiteral("unknown option \"%1\"").arg(arg));
    } else if (o.command == Command::None) {
      for (const CommandRow& c : kCommands)
        if (arg == QLatin1String(c.name)) o.command = c.command;
      if (o.command == Command::None) return fail(UnknownCommand(arg));
    } else if (TakesFile(o.command) && o.file.isNull()) {
      // A null `file` means none given yet, while an empty word would count as given. Refusing it
      // here keeps the later isNull check reliable.
      if (arg.isEmpty()) return fail(QStringLiteral("%1 needs a file name").arg(NameOf(o.command)));
      o.file = arg;
    } else {
      return fail(QStringLiteral("unexpected argument \"%1\"").arg(arg));
    }
  }

  // Before the checks below, so --help works without a command or a port. Errors found in the loop
  // above still come first.
  if (o.help || o.version) return result;
  if (o.command == Command::None) return fail(QStringLiteral("no command given"));
  // Options may stand before the command, so only now can they be checked against it: "--force
  // read" ends in "read takes no --force".
  for (const Given& g : given)
    if (!OptionNamed(QLatin1String(g.row->name), Bit(o.command)))
      return fail(QStringLiteral("%1 takes no %2").arg(NameOf(o.command), g.row->name));
  if (TakesFile(o.command) && o.file.isNull())
    return fail(QStringLiteral("%1 needs a file name").arg(NameOf(o.command)));
  // Only one row of a pair carries `orElse`, so a conflict is found once, whichever option came
  // first.
  for (const Given& g : given)
    if (g.row->orElse && named(g.row->orElse))
      return fail(QStringLiteral("%1 takes %2 or %3, not both").arg(NameOf(o.command), g.row->orElse, g.row->name));
  if (o.command == Command::Backup && o.file == QLatin1String("-") && o.force)
    return fail(QStringLiteral("backup - writes to standard output: --force has nothing to replace"));

  for (const OptionRow& r : kOptions) {
    if (!r.byCommand || !(r.takenBy & Bit(o.command))) continue;
    // Without the option, the first choice applies: text for read, csv for monitor. This runs even
    // when --format was not given, as the default in Options is text for every command.
    QString value = QString::fromLatin1(r.value).section(QLatin1Char('|'), 0, 0);
    // Matched by name, because for "monitor --format json" the remembered row is read's, the first
    // of that name. `take` then gets the row of the actual command, with its own choices. A later
    // value overrides an earlier one.
    for (const Given& g : given)
      if (qstrcmp(g.row->name, r.name) == 0) value = g.value;
    if (const QString error = r.take(o, value, r); !error.isEmpty()) return fail(error);
  }

  if (o.ports.size() > 1 && (o.command == Command::Monitor || o.command == Command::Ports))
    return fail(QStringLiteral("%1 takes one --port").arg(NameOf(o.command)));
  if (o.command == Command::Backup && o.ports.size() > 1 && o.file == QLatin1String("-"))
    return fail(QStringLiteral("backup of several ports takes a folder or a name with {port}, not -"));
  // `port` is empty only if no --port was given, as TakePort refuses an empty value. The ports
  // command is the one that runs without it.
  if (o.command != Command::Ports && o.port.isEmpty())
    return fail(QStringLiteral("no port given: --port COM<n>, its number or a device (\"trimdeck-cli ports\" lists them)"));
  return result;
}

namespace {

// "--profile N", "--all": an option as --help writes it.
QString Usage(const OptionRow& r) {
  return r.value ? QStringLiteral("%1 %2").arg(QLatin1String(r.name), QLatin1String(r.value)) : QLatin1String(r.name);
}

// Leaves out options listed in another section of --help, and those the command accepts without
// showing them, such as --all for backup.
bool ShownWith(const OptionRow& r, Command c) {
  return r.listed == Listed::CommandLines && (r.takenBy & Bit(c)) && !(r.unlisted & Bit(c));
}

// "read [--profile N|--all] [--format text|json]".
QString Synopsis(const CommandRow& c) {
  QString text = QLatin1String(c.name);
  if (c.operand) text += QLatin1Char(' ') + QLatin1String(c.operand);
  for (const OptionRow& r : kOptions) {
    if (!ShownWith(r, c.command)) continue;
    // Shown beside the option it stands instead of.
    const OptionRow* instead = r.orElse ? OptionNamed(QLatin1String(r.orElse), Bit(c.command)) : nullptr;
    // Such an option is printed inside its partner's brackets by the loop below: read shows
    // "[--profile N|--all]". For backup, --all is not shown, so --profile stands alone.
    if (instead && ShownWith(*instead, c.command)) continue;
    QString part = Usage(r);
    for (const OptionRow& other : kOptions)
      if (other.orElse && qstrcmp(other.orElse, r.name) == 0 && ShownWith(other, c.command))
        part += QLatin1Char('|') + Usage(other);
    text += QStringLiteral(" [%1]").arg(part);
  }
  return text;
}

// A name and its description: beside it from kHelpColumn on, or below it
// when the name reaches that far.
QString Entry(const QString& name, const char* help) {
  QStringList lines = QString::fromLatin1(help).split(QLatin1Char('\n'));
  QString text = QStringLiteral("  ") + name;
  // A name of up to 27 characters leaves at least one space before the column and takes the first
  // description line beside it. With a longer one, takeFirst is not called and all lines go below.
  if (text.size() < kHelpColumn) text = text.leftJustified(kHelpColumn) + lines.takeFirst();
  for (const QString& line : lines) text += QLatin1Char('\n') + QString(kHelpColumn, QLatin1Char(' ')) + line;
  return text + QLatin1Char('\n');
}

}  // namespace

QString HelpText() {
  QString commands, lineOptions;
  QStringList closing;
  for (const CommandRow& c : kCommands) commands += Entry(Synopsis(c), c.help);
  for (const OptionRow& r : kOptions) {
    if (r.listed == Listed::LineOptions) lineOptions += Entry(Usage(r), r.help);
    if (r.listed == Listed::Closing) closing << QLatin1String(r.name);
  }
  // The closing arg works on the whole joined text: %1, from the help of --baud, becomes the
  // rates, and %2 the number of profiles. A %1 or %2 in another row's help would be filled in as
  // well.
  return (QStringLiteral(
              "Usage: trimdeck-cli [--port PORT]... [line options] COMMAND [options]\n"
              "Backs up, restores, compares and logs a Korvex flight controller.\n"
              "\n"
              "Commands:\n") +
          commands + QStringLiteral("\nLine options:\n") + lineOptions +
          QStringLiteral(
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
              "\n") +
          QStringLiteral("  ") + closing.join(QStringLiteral(", ")) + QLatin1Char('\n'))
      .arg(OneOf(kBaudRates), QString::number(proto::kProfileCount));
}

}  // namespace cli
