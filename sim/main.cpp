// trimdeck-sim: a simulated controller on a pseudo-terminal, registered as
// COM<n> in the port folder, for working on the tool without the hardware.

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/serial/PortFolder.h"
#include "sim/PtyLink.h"
#include "sim/SimBackup.h"
#include "sim/SimEeprom.h"
#include "sim/SimEngine.h"
#include "sim/SimOptions.h"

#ifndef TRIMDECK_VERSION
#define TRIMDECK_VERSION "0.0.0"
#endif

namespace {

// Also the exit code when a --from file, the port folder or the registration fails; a
// pseudo-terminal that can't be created gives 1 instead.
constexpr int kUsageError = 2;

// Used as a printf format: its one %s takes the port folder, so a literal percent sign added to
// this text must be doubled.
const char kHelp[] =
    "Usage: trimdeck-sim [options]\n"
    "A simulated controller on a pseudo-terminal, registered as COM<n> in the port folder.\n"
    "Prints \"ready COM<n> <device>\" once it answers; SIGINT or SIGTERM removes the entry.\n"
    "\n"
    "  --port N          COM number 1..32 (default: the first free one from 32 down)\n"
    "  --port-dir DIR    port folder, created when only its last level is missing\n"
    "                    (default: %s)\n"
    "  --profile N       active profile at start, 0..2 (default 0)\n"
    "  --eeprom FILE     load the profiles from FILE, save them there on EEPROM write\n"
    "  --from FILE       start with the profiles and the active profile of a backup FILE\n"
    "  --seed N          seed of every random choice (default 1)\n"
    "  --values N        start the profiles with other values drawn from N (0: the defaults)\n"
    "  --line-rate BAUD  pace requests and replies as a line at BAUD carries them\n"
    "  --reply-delay MS  wait MS before each reply\n"
    "  --drop P          lose a whole reply with probability P\n"
    "  --corrupt P       flip one bit of a reply byte with probability P\n"
    "  --noise P         put 1..8 stray bytes before a reply with probability P\n"
    "  --silent          answer nothing\n"
    "  --ignore-pushes   acknowledge configuration pushes but keep nothing\n"
    "  --trace FILE      one line per request and reply\n"
    "  --help, --version\n";

// A signal handler gets no context argument, so main leaves the link here for OnSignal. Null
// before the link is open and again once its entry is removed.
PtyLink* g_link = nullptr;

// Only asks the link to stop. Removing the port entry is left to main, after Run has returned, and
// not done in signal context.
void OnSignal(int) {
  if (g_link) g_link->RequestStop();
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "trimdeck-sim: %s (see --help)\n", message.c_str());
  std::exit(kUsageError);
}

// from_chars skips no blanks and accepts no plus sign, and no minus for an unsigned T. Empty or
// overflowing text sets ec, and trailing text leaves ptr short of end: for 1..32, "32" passes
// while "33", "3x" and "" are refused. Callers name T because 0 and UINT64_MAX would deduce
// different types.
template <class T>
T ParseInt(const std::string& option, const std::string& text, T min, T max) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < min || value > max)
    UsageError(option + " wants a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
               ", not \"" + text + "\"");
  return value;
}

double ParseProbability(const std::string& option, const std::string& text) {
  char* end = nullptr;
  // strtod sets errno on a range error but doesn't clear it, so an older error would refuse a good
  // value.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, since strtod then leaves end on the terminator as after a full
  // parse. The negated range test also refuses NaN, for which both comparisons are false.
  if (text.empty() || errno != 0 || *end != '\0' || !(value >= 0.0 && value <= 1.0))
    UsageError(option + " wants a probability from 0 to 1, not \"" + text + "\"");
  return value;
}

// Works from left to right, so a repeated plain option keeps its last value, and --help or
// --version exits before later arguments are checked.
SimOptions ParseArguments(int argc, char** argv) {
  SimOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    // Splits at the first "=" only: "--trace=a=b" gives the option "--trace" and the value "a=b".
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      hasValue = true;
    }
    // Without an inline value this advances i past the argument it takes, so a branch may call it
    // only once. The next argument is taken even if it looks like an option. "--eeprom=" counts as
    // having a value, the empty one.
    auto next = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= argc) UsageError(arg + " needs a value");
      return argv[++i];
    };
    auto noValue = [&] {
      if (hasValue) UsageError(arg + " takes no value");
    };

    if (arg == "--help" || arg == "-h") {
      noValue();
      std::printf(kHelp, PortFolder::Path().toLocal8Bit().constData());
      std::exit(0);
    } else if (arg == "--version") {
      noValue();
      std::printf("trimdeck-sim %s\n", TRIMDECK_VERSION);
      std::exit(0);
    } else if (arg == "--port") {
      o.comNumber = ParseInt<int>(arg, next(), 1, 32);
    } else if (arg == "--port-dir") {
      o.portDir = next();
      // An empty portDir means the default folder to main, so it can't be passed on as a folder
      // the user chose.
      if (o.portDir.empty()) UsageError("--port-dir needs a folder");
    } else if (arg == "--profile") {
      o.profile = ParseInt<int>(arg, next(), 0, SimEngine::kProfiles - 1);
    } else if (arg == "--eeprom") {
      o.eepromPath = next();
    } else if (arg == "--seed") {
      o.seed = ParseInt<std::uint64_t>(arg, next(), 0, UINT64_MAX);
    } else if (arg == "--values") {
      o.values = ParseInt<std::uint64_t>(arg, next(), 0, UINT64_MAX);
    } else if (arg == "--line-rate") {
      // 0 is refused here; unpaced is what leaving the option out gives. At 10 bits a byte, 9600
      // baud carries 960 bytes a second.
      o.lineRate = ParseInt<int>(arg, next(), 50, 10'000'000);
    } else if (arg == "--reply-delay") {
      o.replyDelayMs = ParseInt<int>(arg, next(), 0, 60'000);
    } else if (arg == "--drop") {
      o.faults.drop = ParseProbability(arg, next());
    } else if (arg == "--corrupt") {
      o.faults.corrupt = ParseProbability(arg, next());
    } else if (arg == "--noise") {
      o.faults.noise = ParseProbability(arg, next());
    } else if (arg == "--silent") {
      noValue();
      o.faults.silent = true;
    } else if (arg == "--ignore-pushes") {
      noValue();
      o.faults.ignorePushes = true;
    } else if (arg == "--from") {
      // The file's profiles, and its active profile unless --profile follows.
      QString error;
      if (!LoadSimProfiles(QString::fromLocal8Bit(next().c_str()), &o, &error)) {
        std::fprintf(stderr, "trimdeck-sim: %s\n", error.toLocal8Bit().constData());
        std::exit(kUsageError);
      }
    } else if (arg == "--trace") {
      o.tracePath = next();
    } else {
      UsageError("unknown option \"" + arg + "\"");
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const SimOptions options = ParseArguments(argc, argv);

  SimEngine engine(options.seed, options.profile, options.faults);
  // Later steps overwrite earlier ones: if loaded holds only profile 1, profiles 0 and 2 keep
  // their drawn values.
  engine.DrawProfiles(options.values);
  for (const SimOptions::Profile& p : options.loaded) engine.SetProfileImages(p.profile, p.servo, p.misc);
  AttachEepromFile(engine, options.eepromPath);

  // Declared after the engine it works on, so it is destroyed first.
  PtyLink link(engine);
  link.SetPacing(options.lineRate, options.replyDelayMs);
  std::string error;
  if (!options.tracePath.empty() && !link.OpenTrace(options.tracePath, &error)) UsageError(error);
  if (!link.Open(&error)) {
    std::fprintf(stderr, "trimdeck-sim: cannot create the pseudo-terminal: %s\n", error.c_str());
    return 1;
  }

  // Before the entry exists, so that no signal can leave it behind.
  g_link = &link;
  // Zeroed flags leave SA_RESTART off, so a blocking call that a signal interrupts can return with
  // EINTR instead of being resumed.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  // A write to a closed pipe, such as stdout's reader gone, then fails with an error instead of
  // ending the process with the entry still in place.
  std::signal(SIGPIPE, SIG_IGN);

  // Only a folder that nobody else can write into: whoever can, decides what
  // the tool opens for our COM number.
  const bool defaultFolder = options.portDir.empty() && PortFolder::IsDefault();
  const QString folder = options.portDir.empty() ? PortFolder::Path() : QString::fromStdString(options.portDir);
  QString unsafe;
  if (!PortFolder::Prepare(folder, defaultFolder, &unsafe)) {
    std::fprintf(stderr, "trimdeck-sim: %s\n", unsafe.toLocal8Bit().constData());
    return kUsageError;
  }
  const std::string dir = folder.toLocal8Bit().toStdString();
  if (!link.Register(dir, options.comNumber, &error)) {
    std::fprintf(stderr, "trimdeck-sim: %s\n", error.c_str());
    return kUsageError;
  }

  // Printed after registration, so whoever waits for this line finds the entry there. The number
  // comes from the link because options.comNumber is 0 when none was asked for.
  std::printf("ready COM%d %s\n", link.ComNumber(), link.DevicePath().c_str());
  // Stdout is fully buffered when it is a pipe, and the line would otherwise sit there while Run
  // is working.
  std::fflush(stdout);
  link.Run();
  link.Unregister();
  // The handlers stay installed, so a late signal must find null here and not a link that is being
  // destroyed.
  g_link = nullptr;
  return 0;
}
