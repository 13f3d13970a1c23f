// Benchmarks of the leveling engine and of the tech's streaming process.
//
//  * EngineProcessBlock/<engine>/<layout>/<rate>/<leveling>/<content>: one
//    engine block per iteration, for the product's engine on its baseline
//    kernels ("sse2"; "scalar" in tamborix_bench_scalar, built from the same
//    sources without the SSE2 paths) and on its AVX2 kernels ("avx2", where
//    the processor has them), and the straightforward engine kept as the test
//    oracle ("oracle"), on stereo (front pair only), 5.1 and 7.1 (side pair
//    on).
//  * Process/<layout>/<frames>/<content>: the tech object end to end at 48000
//    Hz, host buffers of 64, 480 and 1024 frames.
//  * TechFootprint/<channels>: what constructing and initialising a tech
//    object allocates.
//
// Counters: rtf, seconds of audio per second of CPU time (the real-time
// factor on one core); allocs, heap allocations inside the timed loop.
// Run on one core: taskset -c 2 build/bench/tamborix_bench.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_content.h"
#include "engine/engine.h"
#include "engine/engine_blocks.h"
#include "tests/support/allocation_counter.h"
#ifndef TAMBORIX_BENCH_ENGINE_ONLY
#include "DLL_TAMBORIX/tamborix_tech.h"
#include "engine/reference/reference_engine.h"
#endif

namespace {

using bench::Content;

constexpr int kN = kBlockLength;
constexpr double kContentSeconds = 8.0;  // the mix's four kinds, two seconds each

enum class Layout { kStereo, kSurround51, kSurround71 };
constexpr const char* kLayoutNames[] = {"stereo", "5.1", "7.1"};
constexpr int kLayoutChannels[] = {2, 6, 8};

// Content of every host position for a rate, made once.
const std::vector<std::vector<float>>& ContentOf(Content content, int rate) {
  static std::map<std::pair<int, int>, std::vector<std::vector<float>>> made;
  auto& rows = made[{static_cast<int>(content), rate}];
  if (rows.empty()) {
    for (int c = 0; c < kEngineChannels; ++c) {
      rows.push_back(bench::MakeChannel(content, rate, kContentSeconds, c));
    }
  }
  return rows;
}

struct Engine {
  OwnedEngine owned;
  EngineState* const state = owned.handle().state;
  BlockWorkspace* const workspace = owned.handle().workspace;
  float in[kEngineChannels][kN] = {};
  float out[kEngineChannels][kN] = {};

  explicit Engine(int rate) : owned(rate) {}
};

// The engines a block can run on.
enum class Path { kBaseline, kAvx2, kAvx512, kOracle };
#ifdef TAMBORIX_NO_SIMD
constexpr const char* kBaselineName = "scalar";
#else
constexpr const char* kBaselineName = "sse2";
#endif
const char* PathName(Path path) {
  switch (path) {
    case Path::kOracle: return "oracle";
    case Path::kAvx2: return "avx2";
    case Path::kAvx512: return "avx512";
    default: return kBaselineName;
  }
}

void EngineBlocks(benchmark::State& st, Path path, Layout layout, int rate, bool leveling,
                  Content content) {
  const EngineKernels kernels = path == Path::kAvx2     ? EngineKernels::kAvx2
                                : path == Path::kAvx512 ? EngineKernels::kAvx512
                                                        : EngineKernels::kBaseline;
  if (!EngineKernelsAvailable(kernels)) {
    st.SkipWithError("this processor lacks the kernels' instructions");
    return;
  }
  const auto& rows = ContentOf(content, rate);
  const int64_t frames = static_cast<int64_t>(rows[0].size()) / kN * kN;
  // Host position c feeds engine channel kChannelOfHostPosition[c].
  const int active = kLayoutChannels[static_cast<int>(layout)];
  Engine engine(rate);
  EngineSetSidePair(*engine.state, layout == Layout::kSurround71 ? 1 : 0);
  engine.state->enabled = leveling ? 1 : 0;
  float* in[kEngineChannels];
  float* out[kEngineChannels];
  for (int e = 0; e < kEngineChannels; ++e) {
    in[e] = engine.in[e];
    out[e] = engine.out[e];
  }
  int64_t position = 0;
  int64_t blocks = 0;
  long allocations = 0;
  for (auto _ : st) {
    const long allocationsBefore = tamborix_testing::AllocationsSoFar().allocations;
    // Only the active channels need new input: the others stay all zero
    // through the engine's in-place gain and delay.
    for (int c = 0; c < active; ++c) {
      std::memcpy(in[kChannelOfHostPosition[c]], rows[c].data() + position, kN * sizeof(float));
    }
#ifdef TAMBORIX_BENCH_ENGINE_ONLY
    EngineProcessBlock(*engine.state, in, *engine.workspace, out, kernels);
#else
    if (path == Path::kOracle) {
      oracle::EngineProcessBlock(*engine.state, in, *engine.workspace, out);
    } else {
      EngineProcessBlock(*engine.state, in, *engine.workspace, out, kernels);
    }
#endif
    benchmark::ClobberMemory();
    position = position + kN;
    if (position >= frames) position = 0;
    blocks = blocks + 1;
    allocations += tamborix_testing::AllocationsSoFar().allocations - allocationsBefore;
  }
  st.counters["rtf"] =
      benchmark::Counter(static_cast<double>(blocks) * kN / rate, benchmark::Counter::kIsRate);
  st.counters["allocs"] = static_cast<double>(allocations);
}

#ifndef TAMBORIX_BENCH_ENGINE_ONLY
void ProcessStream(benchmark::State& st, Layout layout, uint32_t bufferFrames, Content content) {
  constexpr int kRate = 48000;
  const auto& rows = ContentOf(content, kRate);
  const uint32_t channels = kLayoutChannels[static_cast<int>(layout)];
  const int64_t frames = static_cast<int64_t>(rows[0].size()) / bufferFrames * bufferFrames;
  std::vector<float> interleaved(static_cast<size_t>(frames) * channels);
  for (int64_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      interleaved[static_cast<size_t>(i * channels + c)] = rows[c][static_cast<size_t>(i)];
    }
  }
  std::vector<float> output(static_cast<size_t>(bufferFrames) * channels);

  ZALTechWrapper* tech = ZALCreateTechInstance();
  if (tech == nullptr || !tech->LockedInit(kRate, channels, channels, true) ||
      !tech->SetParameter(kParamSidePair, layout == Layout::kSurround71 ? 1 : 0)) {
    st.SkipWithError("the tech object could not be set up");
    ZALDestroyTechInstance(tech);
    return;
  }
  int64_t position = 0;
  int64_t processed = 0;
  long allocations = 0;
  for (auto _ : st) {
    const long allocationsBefore = tamborix_testing::AllocationsSoFar().allocations;
    tech->Process(interleaved.data() + position * channels, bufferFrames, output.data());
    benchmark::ClobberMemory();
    position = position + bufferFrames;
    if (position >= frames) position = 0;
    processed = processed + bufferFrames;
    allocations += tamborix_testing::AllocationsSoFar().allocations - allocationsBefore;
  }
  st.counters["rtf"] =
      benchmark::Counter(static_cast<double>(processed) / kRate, benchmark::Counter::kIsRate);
  st.counters["allocs"] = static_cast<double>(allocations);
  ZALDestroyTechInstance(tech);
}

// What one tech object holds: everything it allocates in construction and
// in an Init for the given channel count (the FIFOs are rebuilt by Init).
void TechFootprint(benchmark::State& st, uint32_t channels) {
  long bytes = 0;
  long count = 0;
  for (auto _ : st) {
    const long bytesBefore = tamborix_testing::AllocationsSoFar().bytes;
    const long countBefore = tamborix_testing::AllocationsSoFar().allocations;
    ZALTechWrapper* tech = ZALCreateTechInstance();
    if (tech == nullptr || !tech->LockedInit(48000, channels, channels, true)) {
      st.SkipWithError("the tech object could not be set up");
      ZALDestroyTechInstance(tech);
      return;
    }
    bytes = tamborix_testing::AllocationsSoFar().bytes - bytesBefore;
    count = tamborix_testing::AllocationsSoFar().allocations - countBefore;
    ZALDestroyTechInstance(tech);
  }
  st.counters["bytes"] = static_cast<double>(bytes);
  st.counters["allocations"] = static_cast<double>(count);
  st.counters["object_bytes"] = static_cast<double>(sizeof(ZALTechWrapperTamborix_Lib));
  st.counters["engine_bytes"] = static_cast<double>(
      sizeof(EngineHandle) + sizeof(EngineState) + sizeof(ChannelBank) + sizeof(BlockWorkspace) +
      sizeof(ChannelMemory));
}

#endif  // TAMBORIX_BENCH_ENGINE_ONLY

// The least time of the repetitions: on a shared machine the other runs only
// ever add time.
benchmark::internal::Benchmark* WithMin(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& v) {
    double m = v.empty() ? 0.0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
  });
}

// The paths of this program: the oracle, the baseline and (with the SSE2
// paths) AVX2 kernels; the scalar program runs its baseline alone.
std::vector<Path> Paths() {
#ifdef TAMBORIX_BENCH_ENGINE_ONLY
  return {Path::kBaseline};
#else
  return {Path::kBaseline, Path::kAvx2, Path::kAvx512, Path::kOracle};
#endif
}

void RegisterEngine(Path path, Layout layout, int rate, bool leveling, Content content) {
  const std::string name = std::string("EngineProcessBlock/") + PathName(path) + "/" +
                           kLayoutNames[static_cast<int>(layout)] + "/" + std::to_string(rate) +
                           (leveling ? "/on/" : "/off/") +
                           bench::kContentNames[static_cast<int>(content)];
  WithMin(benchmark::RegisterBenchmark(name.c_str(), EngineBlocks, path, layout, rate, leveling,
                                       content));
}

void RegisterAll() {
  const int rates[] = {32000, 44100, 48000};
  // Every layout, rate and leveling state on the mix, every path.
  for (Path path : Paths()) {
    for (Layout layout : {Layout::kStereo, Layout::kSurround51, Layout::kSurround71}) {
      for (int rate : rates) {
        for (bool leveling : {true, false}) RegisterEngine(path, layout, rate, leveling, Content::kMix);
      }
    }
  }
  // Each kind of content on its own, 48000 Hz, leveling on.
  for (Path path : Paths()) {
    for (Layout layout : {Layout::kStereo, Layout::kSurround71}) {
      for (Content content : {Content::kSpeech, Content::kMusic, Content::kSilence,
                              Content::kBursts}) {
        RegisterEngine(path, layout, 48000, true, content);
      }
    }
  }
#ifndef TAMBORIX_BENCH_ENGINE_ONLY
  for (Layout layout : {Layout::kStereo, Layout::kSurround51, Layout::kSurround71}) {
    for (uint32_t frames : {64u, 480u, 1024u}) {
      const std::string name = std::string("Process/") + kLayoutNames[static_cast<int>(layout)] +
                               "/" + std::to_string(frames) + "/mix";
      WithMin(benchmark::RegisterBenchmark(name.c_str(), ProcessStream, layout, frames, Content::kMix));
    }
  }
  for (uint32_t channels : {2u, 8u}) {
    const std::string name = "TechFootprint/" + std::to_string(channels);
    benchmark::RegisterBenchmark(name.c_str(), TechFootprint, channels)->Iterations(1);
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
