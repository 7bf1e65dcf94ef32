#pragma once
// The tool's side of a simulated port, with plain POSIX calls: open the
// device raw, write requests, read whole reply frames.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "proto/Protocol.h"

namespace ptyclient {

using Bytes = std::vector<std::uint8_t>;

inline int OpenRaw(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

inline bool WriteAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) done += std::size_t(n);
  }
  return true;
}

// Reads exactly `count` bytes; fewer when the line fails or `guardMs` passes
// (a guard against hanging, not a speed requirement).
inline Bytes ReadBytes(int fd, std::size_t count, int guardMs = 10000) {
  Bytes out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (out.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    std::uint8_t buf[512];
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - out.size()));
    if (n > 0)
      out.insert(out.end(), buf, buf + n);
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return out;
}

// One reply frame, preamble to checksum, skipping anything before it.
inline Bytes ReadFrame(int fd, int guardMs = 10000) {
  Bytes frame;
  while (true) {
    const Bytes b = ReadBytes(fd, 1, guardMs);
    if (b.empty()) return {};
    frame.push_back(b[0]);
    if (frame.size() == 1 && frame[0] != proto::kPreamble0) frame.clear();
    if (frame.size() == 3 && (frame[1] != proto::kPreamble1 || frame[2] != proto::kReply)) frame.clear();
    if (frame.size() >= 4 && frame.size() == proto::kFrameOverhead + frame[3]) return frame;
  }
}

inline bool ValidReply(const Bytes& f, std::uint8_t command) {
  return f.size() >= proto::kFrameOverhead && f[2] == proto::kReply && f[4] == command &&
         f.size() == proto::kFrameOverhead + f[3] && proto::checksum(f[3], f[4], f.data() + 5) == f.back();
}

}  // namespace ptyclient
