#pragma once
// The command line of trimdeck-cli: one command, its own options, and the
// line options that may stand anywhere.

#include <QString>
#include <QStringList>

#include "platform/serial/SerialLine.h"

namespace cli {

enum class Command { None, Ports, Status, Read, Backup, Restore, Diff, Monitor };
enum class Format { Text, Json, Csv };

struct Options {
  Command command = Command::None;
  bool help = false;
  bool version = false;

  // The line.
  QString port;            // "COM<n>" or a device path; empty: not given
  QStringList ports;       // every --port in order, ranges expanded; port is the first
  int baud = 115200;
  int timeoutMs = 1000;    // per try
  int tries = 3;           // per request

  // The commands.
  QString file;            // backup, restore, diff; "-" for backup: standard output
  int profile = -1;        // read, backup, restore: 0..2; -1 not given
  bool all = false;        // read, backup
  bool force = false;      // backup: replace an existing file; restore: onto another board
  bool eeprom = false;     // restore
  Format format = Format::Text;
  int intervalMs = 100;    // monitor
  long long count = -1;    // monitor rows; -1 until interrupted
};

struct ParsedArguments {
  Options options;
  QString error;           // empty when the line was understood
};

// `arguments` without the program name.
ParsedArguments ParseArguments(const QStringList& arguments);

// The baud rates the line takes (the window's list).
inline constexpr const auto& kBaudRates = SerialLine::kBaudRates;

// The text of --help: its command and option lines come from the parser's own table.
QString HelpText();

}  // namespace cli
