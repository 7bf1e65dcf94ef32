#pragma once
// The simulated controller's brain: request bytes in, reply bytes out, with the
// live data a function of the clock it is given. No I/O, no threads, no Qt, so
// the same engine runs in tests, in trimdeck-sim and inside the tool.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "proto/Protocol.h"
#include "proto/Replies.h"
#include "proto/ServoRecord.h"

// What the line does to replies. Every decision comes from the engine's seeded
// generator, so a run with the same seed and the same requests is the same run.
struct SimFaults {
  double drop = 0.0;     // probability that a whole reply is lost
  double corrupt = 0.0;  // per reply byte, probability that one random bit flips
  double noise = 0.0;    // per reply, probability of 1..8 stray bytes before it
  bool silent = false;   // answer nothing at all
  bool ignorePushes = false;  // acknowledge configuration pushes but keep nothing
};

// One reply as the controller produced it and as it went on the line.
struct SimReply {
  std::uint8_t command = 0;
  std::vector<std::uint8_t> frame;  // the reply as built, never corrupted
  std::vector<std::uint8_t> wire;   // stray bytes, then the frame as sent; empty when dropped
  std::size_t noiseBytes = 0;       // stray bytes at the front of `wire`
  bool corrupted = false;           // at least one bit of the frame flipped
  bool dropped = false;
};

struct SimCounters {
  // Requests.
  std::uint64_t framesOk = 0;
  std::uint64_t badChecksum = 0;
  std::uint64_t truncated = 0;        // partial frames given up after a pause on the line
  std::uint64_t strayBytes = 0;       // bytes outside any frame
  std::uint64_t echoes = 0;           // whole reply frames seen on the request side
  std::uint64_t unknownCommands = 0;
  std::uint64_t wrongGuard = 0;       // motor tests without both guard bytes
  std::uint64_t badSize = 0;          // set commands with the wrong payload size
  std::uint64_t badValue = 0;         // profile or motor numbers out of range
  std::uint64_t watchdogStops = 0;
  std::uint64_t eepromWrites = 0;
  std::uint64_t eepromFailures = 0;  // not saved, so not acknowledged
  // Replies.
  std::uint64_t replies = 0;          // built, whatever happened to them then
  std::uint64_t silenced = 0;
  std::uint64_t dropped = 0;
  std::uint64_t corrupted = 0;        // replies with at least one flipped bit
  std::uint64_t corruptedBytes = 0;
  std::uint64_t noiseBursts = 0;
  std::uint64_t noiseBytes = 0;
};

class SimEngine {
 public:
  static constexpr int kProfiles = proto::kProfileCount;
  static constexpr int kServos = 8;
  static constexpr int kMotors = 8;
  static constexpr int kRcChannels = 14;
  static constexpr std::size_t kServoRecord = kServoRecordSize;
  static constexpr std::int64_t kWatchdogMs = 1000;  // silence that stops a motor test
  static constexpr std::int64_t kFrameGapMs = 100;   // pause that ends a partial frame
  static constexpr std::uint16_t kMotorIdle = 1000;
  static constexpr std::uint16_t kMotorMax = 2000;
  static constexpr std::size_t kEepromSize = 4 + 1 + kProfiles * (proto::kServoConfSize + proto::kMiscConfSize) + 2;

  using ServoImage = std::array<std::uint8_t, proto::kServoConfSize>;
  using MiscImage = std::array<std::uint8_t, proto::kMiscConfSize>;

  explicit SimEngine(std::uint64_t seed = 1, int profile = 0, const SimFaults& faults = {});

  // Request bytes as they came off the line at `nowMs`. Replies queue up for
  // TakeOutput() / TakeReplies().
  void Feed(const std::uint8_t* data, std::size_t n, std::int64_t nowMs);
  void Feed(const std::vector<std::uint8_t>& bytes, std::int64_t nowMs) {
    Feed(bytes.data(), bytes.size(), nowMs);
  }
  // Time passing without bytes: the motor-test watchdog and partial frames.
  void Tick(std::int64_t nowMs);

  // The queued replies, as bytes for the line or one record per reply. Each
  // takes everything queued; use one or the other.
  std::vector<std::uint8_t> TakeOutput();
  std::vector<SimReply> TakeReplies();

  // Called for every request frame accepted, with the whole frame.
  void SetRequestObserver(std::function<void(const std::vector<std::uint8_t>&)> observer);
  // Called on the EEPROM-write command with EepromImage(); the command is
  // acknowledged only when it returns true (saved). Without one the command
  // is acknowledged and nothing is kept.
  void SetEepromWriter(std::function<bool(const std::vector<std::uint8_t>&)> writer);

  const SimFaults& Faults() const { return faults_; }
  void SetFaults(const SimFaults& faults) { faults_ = faults; }
  const SimCounters& Counters() const { return counters_; }

  int ActiveProfile() const { return profile_; }
  void SelectProfile(int profile);  // out of range: ignored
  const ServoImage& ServoConf(int profile) const { return servo_[Clamp(profile)]; }
  const MiscImage& MiscConf(int profile) const { return misc_[Clamp(profile)]; }
  static ServoImage DefaultServoConf(int profile);
  static MiscImage DefaultMiscConf(int profile);
  // Replaces all three profiles with other plausible values drawn from
  // `valuesSeed`, some of them beyond what the window's spins take, as a
  // controller set up elsewhere may hold. 0 keeps the defaults.
  void DrawProfiles(std::uint64_t valuesSeed);
  // Replaces one profile's images (out of range: ignored).
  void SetProfileImages(int profile, const ServoImage& servo, const MiscImage& misc);

  const std::array<std::uint16_t, kMotors>& Motors() const { return motors_; }
  bool MotorsRunning() const;
  std::int64_t LastRequestMs() const { return lastRequestMs_; }

  // The live values a request at `nowMs` would see (sensors excepted: they
  // draw noise).
  std::array<std::uint16_t, kRcChannels> RcChannels(std::int64_t nowMs) const;
  std::array<std::uint16_t, kServos> ServoOutputs(std::int64_t nowMs) const;
  std::uint8_t BatteryTenths() const;
  std::uint16_t PowerMeter() const;
  std::uint16_t Rssi(std::int64_t nowMs) const;

  // All three profiles, with a magic, a version and a check sum.
  std::vector<std::uint8_t> EepromImage() const;
  // False (and nothing changed) for an image of the wrong size, magic,
  // version or check sum.
  bool LoadEepromImage(const std::vector<std::uint8_t>& image);

 private:
  struct Rng {
    std::uint64_t state;
    std::uint64_t Next();
    double Unit();                         // [0, 1)
    std::uint32_t Below(std::uint32_t n);  // [0, n)
  };

  static int Clamp(int profile) { return profile < 0 ? 0 : profile >= kProfiles ? kProfiles - 1 : profile; }
  void Advance(std::int64_t nowMs);
  void Parse(std::int64_t nowMs);
  void Skip(std::size_t n);
  void Consume(std::size_t n);
  void Handle(const std::uint8_t* frame, std::int64_t nowMs);
  void Reply(std::uint8_t command, const std::vector<std::uint8_t>& payload);
  void Ack(std::uint8_t command) { Reply(command, {}); }
  void MotorTest(const std::uint8_t* payload, std::size_t size);
  double Load() const;  // 0 all motors idle .. 1 all at full

  std::vector<std::uint8_t> Status() const;
  std::vector<std::uint8_t> RawSensors();
  std::vector<std::uint8_t> Analog(std::int64_t nowMs) const;

  SimFaults faults_;
  SimCounters counters_;
  Rng faultRng_;
  Rng sensorRng_;

  int profile_ = 0;
  std::array<ServoImage, kProfiles> servo_{};
  std::array<MiscImage, kProfiles> misc_{};
  std::array<std::uint16_t, kMotors> motors_{};

  std::int64_t lastRequestMs_ = 0;
  std::int64_t lastAdvanceMs_ = 0;
  std::int64_t lastByteMs_ = 0;
  double energy_ = 0.0;  // power meter, before it wraps into 16 bits

  std::vector<std::uint8_t> rx_;
  std::size_t rxPos_ = 0;
  std::size_t quiet_ = 0;  // bytes at rxPos_ of a rejected frame, not counted as stray again

  std::vector<SimReply> out_;
  std::function<void(const std::vector<std::uint8_t>&)> requestObserver_;
  std::function<bool(const std::vector<std::uint8_t>&)> eepromWriter_;
};
