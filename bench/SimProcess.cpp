/*
 * Runs the simulator as a child process and reads back what it logs. Start spawns it with its
 * standard output on a pipe and returns once a ready line has come. TakeTrace then reads the trace
 * file piecewise, resuming at an offset kept between calls. The destructor ends the child and
 * reaps it.
 */
#include "bench/SimProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/SimController.h"

extern char** environ;

namespace bench {

bool SimProcess::Start(const std::string& program, const std::string& portDir, int com, int lineRate,
                       const std::string& tracePath) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string port = std::to_string(com), rate = std::to_string(lineRate);
  std::vector<const char*> args = {program.c_str(), "--port-dir", portDir.c_str(), "--port", port.c_str()};
  if (lineRate > 0) args.insert(args.end(), {"--line-rate", rate.c_str()});
  if (!tracePath.empty()) args.insert(args.end(), {"--trace", tracePath.c_str()});
  args.push_back(nullptr);
  const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, const_cast<char**>(args.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    std::fprintf(stderr, "%s: cannot start %s: %s\n", program_invocation_short_name, program.c_str(),
                 std::strerror(rc));
    ::close(out[0]);
    // Keeps the destructor from signalling a process that was never started.
    m_pid = -1;
    return false;
  }
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  // Ends at a newline, at end of file when the child exits, or after 5 s without a byte; the limit
  // is per byte, not for the whole line.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1)
    line.push_back(c);
  ::close(out[0]);
  if (line.rfind("ready ", 0) != 0) {
    std::fprintf(stderr, "%s: trimdeck-sim did not report ready\n", program_invocation_short_name);
    // m_pid stays set here, so the destructor still ends the child.
    return false;
  }
  m_trace = tracePath;
  m_traceOffset = 0;
  std::printf("trimdeck-sim (pid %d): %s", int(m_pid), line.c_str());
  return true;
}

SimProcess::~SimProcess() {
  // kill() with 0 or -1 would signal a whole set of processes.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void SimProcess::TakeTrace(std::int64_t fromUsec, std::vector<SimLogged>* requests, std::vector<SimLogged>* replies) {
  requests->clear();
  replies->clear();
  FILE* f = m_trace.empty() ? nullptr : std::fopen(m_trace.c_str(), "r");
  if (!f) return;
  std::fseek(f, m_traceOffset, SEEK_SET);
  // "<ms with three decimals> <direction> <frame in hex>[ notes]"; the
  // header and the unplug lines have no frame.
  char buf[4096];
  long end = m_traceOffset;
  while (std::fgets(buf, sizeof buf, f)) {
    const std::size_t n = std::strlen(buf);
    if (n == 0 || buf[n - 1] != '\n') break;   // a line still being written: next time
    // Moves past complete lines only, so a half-written one is read again whole by the next call.
    end = std::ftell(f);
    long ms = 0, frac = 0;
    char dir = 0;
    char hex[sizeof buf];
    if (std::sscanf(buf, "%ld.%3ld %c %4095s", &ms, &frac, &dir, hex) != 4 || (dir != '<' && dir != '>')) continue;
    SimLogged logged;
    // "12.345" gives 12 * 1000 + 345 = 12345 microseconds; this relies on exactly three decimals.
    logged.usec = std::int64_t(ms) * 1000 + frac;
    for (const char* h = hex; h[0] && h[1]; h += 2) {
      const char pair[3] = {h[0], h[1], 0};
      logged.frame.push_back(std::uint8_t(std::strtoul(pair, nullptr, 16)));
    }
    // Entries older than fromUsec are dropped for good, since the offset moves past them too.
    if (logged.usec >= fromUsec) (dir == '<' ? requests : replies)->push_back(std::move(logged));
  }
  m_traceOffset = end;
  std::fclose(f);
}

}  // namespace bench
