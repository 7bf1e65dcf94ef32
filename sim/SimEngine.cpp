/*
 * Plays the controller's side of the serial protocol on a clock supplied by the caller. Feed first
 * brings time up to date through Advance, then Parse cuts request frames out of the receive buffer
 * and Handle answers them from the profile images, the motor values and the clock. Reply passes
 * the answers through the configured line faults into a queue that the caller empties. Time also
 * drives the motor watchdog, the power meter and the giving up of partial frames, so Tick is
 * needed while no bytes arrive. The profile images can be packed into one checksummed EEPROM image
 * and restored from it.
 */
#include "sim/SimEngine.h"

#include <algorithm>
#include <cmath>

#include "proto/LittleEndian.h"
#include "proto/MiscImage.h"
#include "proto/ServoRecord.h"

// The engine builds its images and live replies with the protocol core. Where
// it reads what the tool sends (the request frames, the motor-test and
// profile payloads) and where it lays out the status reply, it keeps its own
// reading of the format on purpose: two independent readings check each other.

namespace {

using proto::appendU16;

constexpr double kPi = 3.14159265358979323846;
constexpr double kEnergyPerMs = 0.4;  // power meter units per ms at full load on every motor
constexpr std::uint8_t kEepromMagic[4] = {'T', 'D', 'E', 'E'};
constexpr std::uint8_t kEepromVersion = 1;

// Two running sums modulo 255: a adds the bytes and b adds the successive values of a, which makes
// the order of the bytes count. For bytes 1, 2 the sums end at a = 3, b = 4, giving 0x0403; for 2,
// 1 they give 0x0503.
std::uint16_t Fletcher16(const std::uint8_t* data, std::size_t n) {
  std::uint16_t a = 0, b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    a = static_cast<std::uint16_t>((a + data[i]) % 255);
    b = static_cast<std::uint16_t>((b + a) % 255);
  }
  return static_cast<std::uint16_t>((b << 8) | a);
}

template <std::size_t N>
std::vector<std::uint8_t> Words(const std::array<std::uint16_t, N>& values) {
  std::vector<std::uint8_t> out;
  out.reserve(2 * N);
  for (std::uint16_t v : values) appendU16(out, v);
  return out;
}

}  // namespace

// splitmix64: tiny, and the same sequence on every compiler and library.
std::uint64_t SimEngine::Rng::Next() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The largest
// result is therefore just below 1, so a probability of 1 always hits and 0 never does.
double SimEngine::Rng::Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

// Scales the upper 32 random bits by n and keeps the whole part, which avoids a division. With n =
// 8, upper bits of 0x80000000 give 4.
std::uint32_t SimEngine::Rng::Below(std::uint32_t n) {
  return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32);
}

// Both generators derive from the one seed but run separately, so reading the sensors does not
// shift which replies are dropped or damaged. An out-of-range profile leaves profile 0 active,
// because SelectProfile ignores it.
SimEngine::SimEngine(std::uint64_t seed, int profile, const SimFaults& faults)
    : faults_(faults), faultRng_{seed ^ 0x5EEDF00DCAFEULL}, sensorRng_{seed * 0x2545F4914F6CDD1DULL + 7} {
  for (int p = 0; p < kProfiles; ++p) {
    servo_[p] = DefaultServoConf(p);
    misc_[p] = DefaultMiscConf(p);
  }
  motors_.fill(kMotorIdle);
  SelectProfile(profile);
}

SimEngine::ServoImage SimEngine::DefaultServoConf(int profile) {
  ServoImage image{};
  const int p = Clamp(profile);
  for (int i = 0; i < kServos; ++i) {
    // The values differ by profile so that a mix-up shows: profile 0 has 1020, 2000 and 1500,
    // profile 1 has 1025, 1995 and 1510.
    const ServoRecord r{static_cast<std::int16_t>(1020 + 5 * p), static_cast<std::int16_t>(2000 - 5 * p),
                        static_cast<std::int16_t>(1500 + 10 * p), 0};
    PackServoRecord(image.data(), i, r);
  }
  return image;
}

SimEngine::MiscImage SimEngine::DefaultMiscConf(int profile) {
  MiscImage image{};
  const int p = Clamp(profile);
  using enum proto::MiscField;
  const std::pair<proto::MiscField, int> values[] = {
      {PowerTrigger, 0},         {MinThrottle, 1150},   {DeviceMaxThrottle, 1850},
      {RthAltitude, 30 + 10 * p}, {FailsafeThrottle, 1200 + 10 * p}, {ArmedCount, 17},
      {LifeTime, 123456},        {MagDeclination, 15},  // tenths of a degree
      {BatteryScale, 131},       {BatteryWarning1, 105}, {BatteryWarning2, 100},  // tenths of a volt
      {BatteryCritical, 90},
  };
  for (const auto& [field, value] : values) proto::setMiscField(image.data(), field, value);
  return image;
}

void SimEngine::SetProfileImages(int profile, const ServoImage& servo, const MiscImage& misc) {
  if (profile < 0 || profile >= kProfiles) return;
  servo_[profile] = servo;
  misc_[profile] = misc;
}

// The values depend on the order of the draws as well as on the seed. Adding, removing or moving a
// pick changes what follows it, in this profile and the later ones.
void SimEngine::DrawProfiles(std::uint64_t valuesSeed) {
  if (valuesSeed == 0) return;
  Rng rng{valuesSeed * 0x9E3779B97F4A7C15ULL + 0xC0FFEE};
  auto pick = [&rng](int lo, int hi) {
    return lo + static_cast<int>(rng.Below(static_cast<std::uint32_t>(hi - lo + 1)));
  };
  auto s16 = [](int v) { return static_cast<std::int16_t>(v); };
  using enum proto::MiscField;
  for (int p = 0; p < kProfiles; ++p) {
    for (int i = 0; i < kServos; ++i) {
      // Min now and then below the window's range; the midpoint an input
      // channel or a value (S3's is its trigger interval).
      const int min = 5 * pick(196, 216);
      const int max = 5 * pick(380, 420);
      // One time in three the midpoint is a channel number from 0 to 11. Otherwise the third servo
      // gets an interval of 500 to 30000 in steps of 100, and the others a position of 1400 to
      // 1600 in steps of 5.
      const int middle = pick(0, 2) == 0 ? pick(0, 11) : i == 2 ? 100 * pick(5, 300) : 5 * pick(280, 320);
      // The first two servos take a signed percentage. It is stored as a raw byte, so -120 becomes
      // 136, and ServoOutputs casts it back to a signed value.
      const int rate = i < 2 ? pick(-120, 120) : i == 2 ? pick(0, 1) : pick(0, 3);
      PackServoRecord(servo_[p].data(), i, ServoRecord{s16(min), s16(max), s16(middle), static_cast<std::uint8_t>(rate)});
    }
    const std::pair<proto::MiscField, std::int64_t> values[] = {
        {PowerTrigger, pick(0, 2000)},       {MinThrottle, pick(950, 1300)},  // now and then below 1000
        {DeviceMaxThrottle, pick(1800, 2000)}, {RthAltitude, pick(0, 100)},
        {FailsafeThrottle, pick(1000, 1800)}, {ArmedCount, pick(0, 5000)},
        {LifeTime, rng.Below(10'000'000)},   {MagDeclination, pick(-360, 360)},
        {BatteryScale, pick(0, 255)},        {BatteryWarning1, pick(95, 115)},
        {BatteryWarning2, pick(90, 105)},    {BatteryCritical, pick(80, 95)},
    };
    for (const auto& [field, value] : values) proto::setMiscField(misc_[p].data(), field, value);
  }
}

void SimEngine::SetRequestObserver(std::function<void(const std::vector<std::uint8_t>&)> observer) {
  requestObserver_ = std::move(observer);
}

void SimEngine::SetEepromWriter(std::function<bool(const std::vector<std::uint8_t>&)> writer) {
  eepromWriter_ = std::move(writer);
}

void SimEngine::SelectProfile(int profile) {
  if (profile >= 0 && profile < kProfiles) profile_ = profile;
}

bool SimEngine::MotorsRunning() const {
  return std::any_of(motors_.begin(), motors_.end(), [](std::uint16_t m) { return m != kMotorIdle; });
}

double SimEngine::Load() const {
  double sum = 0;
  for (std::uint16_t m : motors_) sum += (m - kMotorIdle) / double(kMotorMax - kMotorIdle);
  return sum / kMotors;
}

// ---------------------------------------------------------------- time

void SimEngine::Advance(std::int64_t nowMs) {
  auto integrate = [this](std::int64_t to) {
    // Time that stands still or runs backwards adds nothing, so the meter never falls and no span
    // is counted twice.
    if (to > lastAdvanceMs_) {
      energy_ += Load() * double(to - lastAdvanceMs_) * kEnergyPerMs;
      lastAdvanceMs_ = to;
    }
  };
  // A motor test with nobody polling any more: the tool went away.
  if (MotorsRunning() && nowMs >= lastRequestMs_ + kWatchdogMs) {
    // Energy is charged only up to the moment the watchdog fires, even if this call comes much
    // later. With the last request at 5000 and a call at 9000, the motors draw power until 6000;
    // the remaining 3000 ms are integrated at zero load.
    integrate(lastRequestMs_ + kWatchdogMs);
    motors_.fill(kMotorIdle);
    ++counters_.watchdogStops;
  }
  integrate(nowMs);

  // A frame that stopped arriving will never complete; look for frames after its start.
  while (rxPos_ < rx_.size() && nowMs - lastByteMs_ >= kFrameGapMs) {
    ++counters_.truncated;
    // The bytes still waiting are already accounted for as one truncated frame, so the rescan must
    // not count them as stray too. Dropping just the first byte lets Parse find a complete request
    // that began inside the partial one. Each pass removes at least one byte, so the loop ends.
    quiet_ = std::max(quiet_, rx_.size() - rxPos_);
    Skip(1);
    Parse(nowMs);
  }
}

void SimEngine::Tick(std::int64_t nowMs) { Advance(nowMs); }

// ---------------------------------------------------------------- parsing

void SimEngine::Feed(const std::uint8_t* data, std::size_t n, std::int64_t nowMs) {
  // This must come before the new bytes are appended and lastByteMs_ is renewed. Otherwise a stale
  // partial frame would look fresh again and could swallow the start of the next request.
  Advance(nowMs);
  if (n == 0) return;
  rx_.insert(rx_.end(), data, data + n);
  lastByteMs_ = nowMs;
  Parse(nowMs);
}

// Drops bytes that belong to no accepted frame. Those covered by quiet_ were already counted as
// part of a rejected frame; only the others raise strayBytes.
void SimEngine::Skip(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (quiet_ > 0)
      --quiet_;
    else
      ++counters_.strayBytes;
  }
  rxPos_ += n;
}

// Passes over an accepted frame without counting stray bytes. A frame found inside a rejected one
// uses up that much of quiet_, so the allowance still ends at the same byte.
void SimEngine::Consume(std::size_t n) {
  quiet_ = quiet_ > n ? quiet_ - n : 0;
  rxPos_ += n;
}

// A break means the bytes so far could still become a frame, so they stay in the buffer for the
// next Feed. A continue after Skip(1) moves the search one byte on. The length checks come before
// each read, so a frame may arrive in pieces of any size.
void SimEngine::Parse(std::int64_t nowMs) {
  while (rxPos_ < rx_.size()) {
    const std::size_t avail = rx_.size() - rxPos_;
    const std::uint8_t* p = rx_.data() + rxPos_;
    if (p[0] != proto::kPreamble0) { Skip(1); continue; }
    if (avail < 2) break;
    if (p[1] != proto::kPreamble1) { Skip(1); continue; }
    if (avail < 3) break;
    if (p[2] != proto::kRequest && p[2] != proto::kReply) { Skip(1); continue; }
    if (avail < 4) break;
    const std::size_t total = proto::kFrameOverhead + p[3];
    if (avail < total) break;
    const bool sumOk = proto::checksum(p[3], p[4], p + 5) == p[total - 1];
    if (p[2] == proto::kReply) {
      // Our own replies coming back (a loop-back line); a mangled one is just noise.
      if (sumOk) {
        ++counters_.echoes;
        Consume(total);
      } else {
        Skip(1);
      }
      continue;
    }
    if (!sumOk) {
      // Rescan from the byte after its '$': the real frame may start inside it.
      ++counters_.badChecksum;
      // The larger value is kept because an earlier rejected frame may reach further than this
      // one.
      quiet_ = std::max(quiet_, total);
      Skip(1);
      continue;
    }
    ++counters_.framesOk;
    // The copy frees Handle and the observer from the receive buffer, which p points into.
    const std::vector<std::uint8_t> frame(p, p + total);
    Consume(total);
    Handle(frame.data(), nowMs);
  }
  if (rxPos_ == rx_.size()) {
    rx_.clear();
    // Read bytes are removed in bulk once more than 4096 have piled up, rather than by shifting
    // the buffer after each frame. An unread tail survives the erase and moves to the front.
    rxPos_ = 0;
  } else if (rxPos_ > 4096) {
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rxPos_));
    rxPos_ = 0;
  }
}

// ---------------------------------------------------------------- commands

void SimEngine::Handle(const std::uint8_t* frame, std::int64_t nowMs) {
  const std::uint8_t size = frame[3];
  const std::uint8_t command = frame[4];
  const std::uint8_t* payload = frame + 5;
  // Any valid request feeds the watchdog, even an unknown command, so ordinary polling keeps a
  // motor test alive.
  lastRequestMs_ = nowMs;
  if (requestObserver_) requestObserver_(std::vector<std::uint8_t>(frame, frame + proto::kFrameOverhead + size));

  // Copies a pushed configuration into the active profile only if its size matches exactly. A
  // wrong size or ignorePushes leaves the image alone, yet the push is still acknowledged; the
  // tool has to read the configuration back to notice.
  auto store = [&](auto& image) {
    if (size != image.size())
      ++counters_.badSize;
    else if (!faults_.ignorePushes)
      std::copy(payload, payload + size, image.begin());
    Ack(command);
  };

  switch (command) {
    case cmdStatus: Reply(command, Status()); break;
    case cmdRawSensors: Reply(command, RawSensors()); break;
    case cmdServoOutputs: Reply(command, Words(ServoOutputs(nowMs))); break;
    case cmdMotorOutputs: Reply(command, Words(motors_)); break;
    case cmdRcChannels: Reply(command, Words(RcChannels(nowMs))); break;
    case cmdAnalog: Reply(command, Analog(nowMs)); break;
    case cmdMiscConf: Reply(command, {misc_[profile_].begin(), misc_[profile_].end()}); break;
    case cmdServoConf: Reply(command, {servo_[profile_].begin(), servo_[profile_].end()}); break;
    case cmdSetMiscConf:
    case cmdSetMiscConfB: store(misc_[profile_]); break;
    case cmdSetServoConf: store(servo_[profile_]); break;
    case cmdSelectProfile:
      if (size != 1)
        ++counters_.badSize;
      else if (payload[0] >= kProfiles)
        ++counters_.badValue;
      else
        profile_ = payload[0];
      Ack(command);
      break;
    case cmdMotorTest: MotorTest(payload, size); break;
    case cmdEepromWrite:
      // Counts attempts, including those that fail. The image handed to the writer holds every
      // profile, not just the active one.
      ++counters_.eepromWrites;
      // A write that did not happen is not confirmed: the tool would tell its
      // user the EEPROM was updated.
      if (eepromWriter_ && !eepromWriter_(EepromImage()))
        ++counters_.eepromFailures;
      else
        Ack(command);
      break;
    default:
      ++counters_.unknownCommands;
      Ack(command);
      break;
  }
}

void SimEngine::MotorTest(const std::uint8_t* payload, std::size_t size) {
  if (size != 5) {
    ++counters_.badSize;
  } else if (payload[0] != proto::kMotorTestGuard1 || payload[1] != proto::kMotorTestGuard2) {
    ++counters_.wrongGuard;
  } else {
    const int motor = payload[2];
    // Low byte first: 0xDC, 0x05 is 0x05DC, or 1500.
    const int value = payload[3] | (payload[4] << 8);   // read here, not by the core: see the top
    // Motor 0 with value 0 stops all motors; motor 0 with another value is refused. Motors are
    // numbered from 1 on the line, and their values are clamped, so 2500 runs at 2000 and 500
    // means idle.
    if (motor == 0 && value == 0)
      motors_.fill(kMotorIdle);
    else if (motor >= 1 && motor <= kMotors)
      motors_[motor - 1] = static_cast<std::uint16_t>(std::clamp<int>(value, kMotorIdle, kMotorMax));
    else
      ++counters_.badValue;
  }
  Ack(cmdMotorTest);
}

// ---------------------------------------------------------------- live data

std::array<std::uint16_t, SimEngine::kRcChannels> SimEngine::RcChannels(std::int64_t nowMs) const {
  // Sticks and the first aux switches swing; the other aux switches step
  // through low, middle and high like three-position switches.
  static constexpr double kPeriodMs[8] = {3000, 3700, 5100, 6300, 17000, 23000, 29000, 31000};
  std::array<std::uint16_t, kRcChannels> rc{};
  const double t = static_cast<double>(nowMs);
  for (int i = 0; i < 8; ++i) {
    // Each channel has its own period and a shifted starting phase, so the sticks do not move
    // together. The swing stays within 1100 to 1900.
    const double phase = 2 * kPi * t / kPeriodMs[i] + 0.7 * i;
    rc[i] = static_cast<std::uint16_t>(1500 + std::lround(400 * std::sin(phase)));
  }
  for (int i = 8; i < kRcChannels; ++i) {
    const std::int64_t stepMs = 2000 + 500 * (i - 8);
    // The absolute value keeps the remainder below from going negative. At 4500 ms channel 8 has
    // step 4500 / 2000 + 8 = 10, and 10 % 3 = 1 gives 1500.
    const std::int64_t step = (nowMs >= 0 ? nowMs : -nowMs) / stepMs + i;
    rc[i] = static_cast<std::uint16_t>(1000 + 500 * (step % 3));
  }
  return rc;
}

std::array<std::uint16_t, SimEngine::kServos> SimEngine::ServoOutputs(std::int64_t nowMs) const {
  const auto rc = RcChannels(nowMs);
  const ServoImage& image = servo_[profile_];
  std::array<std::uint16_t, kServos> out{};
  for (int i = 0; i < kServos; ++i) {
    const ServoRecord r = UnpackServoRecord(image.data(), i);
    const int min = r.Min, max = r.Max, middle = r.Middle;
    const std::uint8_t rate = r.Rate;
    // A middle of 0 to 11 names the channel to follow; other values are positions, or the interval
    // for the trigger servo.
    const bool fromChannel = middle >= 0 && middle < 12;
    const int base = fromChannel ? rc[middle] : middle;
    int v = base;
    if (i < 2) {
      // Stabilised servos: the middle plus the roll (pitch) stick, scaled by the rate.
      v = base + (rc[i] - 1500) * static_cast<std::int8_t>(rate) / 100;
    } else if (i == 2 && !fromChannel) {
      // Trigger servo: with the flag on it pulses to Max for 100 ms every `middle` ms.
      const std::int64_t interval = std::max(middle, 12);
      const bool pulse = (rate & 1) && ((nowMs % interval) + interval) % interval < 100;
      v = pulse ? max : min;
    } else if (i > 2 && (rate & 1)) {
      v = 3000 - base;  // reversed
    }
    // A pushed record may have min above max, and std::clamp requires ordered bounds, so they are
    // sorted first.
    out[i] = static_cast<std::uint16_t>(std::clamp(v, std::min(min, max), std::max(min, max)));
  }
  return out;
}

std::uint8_t SimEngine::BatteryTenths() const {
  // The voltage sags at once with load, from 12.6 V with idle motors to 10.6 V at full power.
  return static_cast<std::uint8_t>(126 - std::lround(Load() * 20));
}

std::uint16_t SimEngine::PowerMeter() const {
  // Wraps to 0 at 65536, which takes about 164 seconds at full load and 0.4 units per ms. The
  // running total keeps its fractions, so short steps are not lost.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(energy_) & 0xFFFF);
}

std::uint16_t SimEngine::Rssi(std::int64_t nowMs) const {
  return static_cast<std::uint16_t>(700 + std::lround(200 * std::sin(2 * kPi * double(nowMs) / 9000)));
}

std::vector<std::uint8_t> SimEngine::Status() const {
  // Laid out here, not by the core: the tool's reading of the profile byte
  // (the eleventh) is checked against it.
  std::vector<std::uint8_t> out;
  appendU16(out, 2800 + static_cast<int>(Load() * 200));  // cycle time, us
  appendU16(out, 0);                                       // bus errors
  appendU16(out, 0x0007);                                  // sensors: accelerometer, barometer, compass
  const std::uint32_t flags = MotorsRunning() ? 1u : 0u;   // bit 0: motors live
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(flags >> (8 * i)));
  out.push_back(static_cast<std::uint8_t>(profile_));
  return out;
}

std::vector<std::uint8_t> SimEngine::RawSensors() {
  // Vibration: the noise grows with how hard the motors run.
  const double load = Load();
  auto noise = [this](double amplitude) {
    // The sum of three uniform draws less 1.5 is centred on zero, with small values more common
    // than large ones. It stays within 1.5 times the amplitude either way.
    const double u = sensorRng_.Unit() + sensorRng_.Unit() + sensorRng_.Unit() - 1.5;
    return static_cast<int>(std::lround(amplitude * u));
  };
  const double accAmp = 2 + 60 * load, gyroAmp = 1 + 250 * load;
  std::vector<std::uint8_t> out;
  appendU16(out, noise(accAmp));
  appendU16(out, noise(accAmp));
  appendU16(out, 512 + noise(accAmp));
  for (int i = 0; i < 3; ++i) appendU16(out, noise(gyroAmp));
  appendU16(out, 210 + noise(2));  // compass
  appendU16(out, -40 + noise(2));
  appendU16(out, 380 + noise(2));
  return out;
}

std::vector<std::uint8_t> SimEngine::Analog(std::int64_t nowMs) const {
  std::vector<std::uint8_t> out;
  out.push_back(BatteryTenths());
  appendU16(out, PowerMeter());
  appendU16(out, Rssi(nowMs));
  return out;
}

// ---------------------------------------------------------------- replies

void SimEngine::Reply(std::uint8_t command, const std::vector<std::uint8_t>& payload) {
  ++counters_.replies;
  // Silence is settled before any random draw, and a fault set to 0 draws nothing either.
  // Switching a fault on therefore changes the sequence the later decisions see.
  if (faults_.silent) {
    ++counters_.silenced;
    return;
  }
  SimReply r;
  r.command = command;
  r.frame = proto::buildFrame(proto::kReply, command, payload);
  if (faults_.drop > 0 && faultRng_.Unit() < faults_.drop) {
    r.dropped = true;
    ++counters_.dropped;
    // A lost reply is still queued, with an empty wire, so TakeReplies can report it while
    // TakeOutput sends nothing for it.
    out_.push_back(std::move(r));
    return;
  }
  if (faults_.noise > 0 && faultRng_.Unit() < faults_.noise) {
    // Never a '$': noise must not look like the start of a frame, so the
    // reply after it stays whole for anyone hunting for the preamble.
    r.noiseBytes = 1 + faultRng_.Below(8);
    for (std::size_t i = 0; i < r.noiseBytes; ++i) {
      std::uint8_t b;
      do b = static_cast<std::uint8_t>(faultRng_.Below(256));
      while (b == proto::kPreamble0);
      r.wire.push_back(b);
    }
    ++counters_.noiseBursts;
    counters_.noiseBytes += r.noiseBytes;
  }
  r.wire.insert(r.wire.end(), r.frame.begin(), r.frame.end());
  if (faults_.corrupt > 0) {
    // Starts after the stray bytes, so the corruption flag and counters describe the frame alone.
    // Each byte loses at most one bit, and frame keeps the undamaged copy.
    for (std::size_t i = r.noiseBytes; i < r.wire.size(); ++i) {
      if (faultRng_.Unit() < faults_.corrupt) {
        r.wire[i] ^= static_cast<std::uint8_t>(1u << faultRng_.Below(8));
        r.corrupted = true;
        ++counters_.corruptedBytes;
      }
    }
    if (r.corrupted) ++counters_.corrupted;
  }
  out_.push_back(std::move(r));
}

std::vector<std::uint8_t> SimEngine::TakeOutput() {
  std::vector<std::uint8_t> bytes;
  for (const SimReply& r : out_) bytes.insert(bytes.end(), r.wire.begin(), r.wire.end());
  out_.clear();
  return bytes;
}

std::vector<SimReply> SimEngine::TakeReplies() {
  std::vector<SimReply> replies;
  replies.swap(out_);
  return replies;
}

// ---------------------------------------------------------------- EEPROM image

std::vector<std::uint8_t> SimEngine::EepromImage() const {
  std::vector<std::uint8_t> image(std::begin(kEepromMagic), std::end(kEepromMagic));
  image.push_back(kEepromVersion);
  for (int p = 0; p < kProfiles; ++p) {
    image.insert(image.end(), servo_[p].begin(), servo_[p].end());
    image.insert(image.end(), misc_[p].begin(), misc_[p].end());
  }
  // The sum covers everything before it, header included, so it has to be added last.
  appendU16(image, Fletcher16(image.data(), image.size()));
  return image;
}

bool SimEngine::LoadEepromImage(const std::vector<std::uint8_t>& image) {
  // The size is checked first because the later reads rely on it. Nothing is copied until all
  // checks pass, so a refused image leaves the profiles as they were.
  if (image.size() != kEepromSize) return false;
  if (!std::equal(std::begin(kEepromMagic), std::end(kEepromMagic), image.begin())) return false;
  if (image[4] != kEepromVersion) return false;
  const std::size_t body = kEepromSize - 2;
  const std::uint16_t sum = proto::readU16(image.data() + body);
  if (Fletcher16(image.data(), body) != sum) return false;
  // Skips four magic bytes and the version, then reads servo and misc images in the order
  // EepromImage writes them. The active profile is not part of the image and stays selected.
  const std::uint8_t* p = image.data() + 5;
  for (int i = 0; i < kProfiles; ++i) {
    std::copy(p, p + proto::kServoConfSize, servo_[i].begin());
    p += proto::kServoConfSize;
    std::copy(p, p + proto::kMiscConfSize, misc_[i].begin());
    p += proto::kMiscConfSize;
  }
  return true;
}
