// The true-peak limiter of delivery on its own: frames per second for
// stereo, 5.1 and 7.1 at 48 kHz, on a program whose peaks it keeps
// reducing (the worst case: every frame interpolated) and on one under the
// ceiling (the interpolation skipped). Target: at least 100 times real time
// for 7.1 at 48 kHz while limiting, so that the limiter stays a small part
// of a delivery pass beside the loudness measurement.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "loudness/limiter/limiter.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr int64_t kFrames = kRate;  // one second per iteration

std::vector<float> Program(int channels, float level) {
  std::vector<float> s(static_cast<size_t>(kFrames) * channels);
  uint32_t x = 1;
  for (float& v : s) {
    x = x * 1664525u + 1013904223u;
    v = level * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  return s;
}

void Limit(benchmark::State& st, int channels, float level) {
  const std::vector<float> in = Program(channels, level);
  std::vector<float> out(in.size());
  tamborix::TruePeakLimiter limiter(channels, kRate, -1.0);
  for (auto _ : st) {
    limiter.Process(in.data(), out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["x_real_time"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Limit, stereo_limiting, 2, 1.5f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Limit, surround51_limiting, 6, 1.5f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Limit, surround71_limiting, 8, 1.5f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Limit, surround71_under_the_ceiling, 8, 0.2f)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
