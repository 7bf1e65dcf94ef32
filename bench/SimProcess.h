#pragma once
// trimdeck-sim in a child process, for the benches that must count only the
// window's own work, or see the line as another program does. Its "ready
// COM<n> <device>" line says it answers; with a trace file, the requests and
// replies it has logged are read back for the wire-time bounds.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct SimLogged;

namespace bench {

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // `program` on COM `com` in `portDir`; lineRate 0: replies go out whole,
  // unpaced. With `tracePath`, it logs every request and reply there.
  bool Start(const std::string& program, const std::string& portDir, int com, int lineRate,
             const std::string& tracePath = {});

  // The requests and replies logged since the last call (or Start) with a
  // time of at least `fromUsec` (steady clock, as NowUsec()).
  void TakeTrace(std::int64_t fromUsec, std::vector<SimLogged>* requests, std::vector<SimLogged>* replies);

 private:
  pid_t m_pid = -1;
  std::string m_trace;
  long m_traceOffset = 0;
};

}  // namespace bench
