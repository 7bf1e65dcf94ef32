// bench_parser: the reply parser's throughput over 64 MiB of reply frames
// mixed with line noise, against the fastest line it reads: 115200 baud,
// 10 bits a byte. The ratio says how many such lines one core could parse.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchCommon.h"
#include "proto/Protocol.h"
#include "proto/ReplyParser.h"

namespace {

constexpr std::size_t kBufferBytes = 64u << 20;
constexpr std::uint64_t kSeed = 20240611;

struct Line {
  std::vector<std::uint8_t> bytes;
  std::size_t frames = 0;   // valid frames put in
};

// Reply frames of the commands the window sees, with their usual payload
// sizes and random contents, and between them now and then a burst of random
// bytes (which may hold preamble bytes of their own).
const Line& TheLine() {
  static const Line line = [] {
    struct Kind {
      std::uint8_t command, size;
    };
    const Kind kinds[] = {{cmdServoOutputs, 16}, {cmdMotorOutputs, 16}, {cmdRcChannels, 28},
                          {cmdRawSensors, 12},   {cmdStatus, 11},       {cmdAnalog, 7},
                          {cmdMiscConf, std::uint8_t(proto::kMiscConfSize)},
                          {cmdServoConf, std::uint8_t(proto::kServoConfSize)}};
    std::mt19937_64 rng(kSeed);
    Line l;
    l.bytes.reserve(kBufferBytes + 512);
    std::vector<std::uint8_t> payload;
    while (l.bytes.size() < kBufferBytes) {
      if (rng() % 4 == 0) {
        const std::size_t n = 1 + rng() % 24;
        for (std::size_t i = 0; i < n; ++i) l.bytes.push_back(std::uint8_t(rng()));
      }
      const Kind& k = kinds[rng() % std::size(kinds)];
      payload.resize(k.size);
      for (auto& b : payload) b = std::uint8_t(rng());
      const auto f = proto::buildFrame(proto::kReply, k.command, payload);
      l.bytes.insert(l.bytes.end(), f.begin(), f.end());
      ++l.frames;
    }
    l.bytes.resize(kBufferBytes);
    return l;
  }();
  return line;
}

void BM_ReplyParser(benchmark::State& state) {
  const auto& bytes = TheLine().bytes;
  std::size_t frames = 0;
  for (auto _ : state) {
    ReplyParser rx;
    frames = 0;
    for (std::uint8_t b : bytes) frames += rx.Feed(b) == ReplyParser::Fed::Verified;
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
  state.counters["frames"] = double(frames);
}

BENCHMARK(BM_ReplyParser)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The console table as usual, and each benchmark's counters kept for the figure.
class Keeper : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal (a reporter of our own does not get the
  // library's automatic choice).
  Keeper() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      for (const auto& [name, c] : r.counters) counters[r.benchmark_name()][name] = c.value;
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("bench_parser: %zu MiB, seed %llu\n", kBufferBytes >> 20, static_cast<unsigned long long>(kSeed));
  const Line& line = TheLine();
  Keeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  benchmark::Shutdown();

  auto find = [&](const std::string& prefix) -> std::map<std::string, double>* {
    for (auto& [name, c] : keeper.counters)
      if (name.rfind(prefix, 0) == 0) return &c;
    return nullptr;
  };
  auto* parser = find("BM_ReplyParser");
  if (!parser) {
    std::printf("the parser benchmark did not run (a --benchmark_filter left it out?)\n");
    return 0;
  }
  constexpr double kFastestLine = 115200.0 / 10;   // bytes per second
  const double p = (*parser)["bytes_per_second"];
  std::printf("frames put in %zu, parser verified %.0f (noise can swallow a frame that follows it)\n",
              line.frames, (*parser)["frames"]);
  std::printf("parser %.1f MiB/s, a 115200-baud line %.4f MiB/s: %.0f times the fastest line\n", p / 1048576,
              kFastestLine / 1048576, p / kFastestLine);
  bench::Row("parser throughput", bench::Fixed(p / 1048576, 1) + " MiB/s",
             bench::Fixed(kFastestLine / 1024, 2) + " KiB/s (115200 baud)", p / kFastestLine, ">= 1", p >= kFastestLine ? "PASS" : "MISS");
  return 0;
}
