// The engine's SSE2 baseline against its AVX2 kernels, measured in pairs: two
// engines on the same content, one per path, run in turn in short bursts of
// blocks within one process on one core, each burst timed by the thread's
// CPU clock. A change of the machine's load then reaches both sides of a pair
// alike; the figures are the medians over all pairs of each side's time per
// block and of their ratio.
//
//   tamborix_bench_pairs [PAIRS] [BLOCKS_PER_BURST]     (default 300 and 200)
//
// Prints a Markdown table; run it pinned to one core (taskset -c 2).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_content.h"
#include "engine/engine.h"
#include "engine/engine_blocks.h"

namespace {

using bench::Content;

constexpr int kN = kBlockLength;
constexpr int kRate = 48000;
constexpr double kContentSeconds = 8.0;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One engine fed `channels` host positions of the content, block after block.
class Runner {
 public:
  Runner(const std::vector<std::vector<float>>& rows, int channels, EngineKernels kernels)
      : rows_(rows), channels_(channels), kernels_(kernels), owned_(48000) {
    EngineSetSidePair(*state_, channels == kEngineChannels ? 1 : 0);
    for (int e = 0; e < kEngineChannels; ++e) {
      in_[e] = inRows_[e];
      out_[e] = outRows_[e];
    }
  }

  // Seconds of thread CPU time for `blocks` blocks.
  double Burst(int blocks) {
    const int64_t frames = static_cast<int64_t>(rows_[0].size()) / kN * kN;
    const double start = ThreadSeconds();
    for (int b = 0; b < blocks; ++b) {
      for (int c = 0; c < channels_; ++c) {
        std::memcpy(in_[kChannelOfHostPosition[c]], rows_[c].data() + position_,
                    kN * sizeof(float));
      }
      EngineProcessBlock(*state_, in_, *workspace_, out_, kernels_);
      position_ = position_ + kN;
      if (position_ >= frames) position_ = 0;
    }
    return ThreadSeconds() - start;
  }

 private:
  const std::vector<std::vector<float>>& rows_;
  int channels_;
  EngineKernels kernels_;
  OwnedEngine owned_;
  EngineState* const state_ = owned_.handle().state;
  BlockWorkspace* const workspace_ = owned_.handle().workspace;
  float inRows_[kEngineChannels][kN] = {};
  float outRows_[kEngineChannels][kN] = {};
  float* in_[kEngineChannels];
  float* out_[kEngineChannels];
  int64_t position_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 300;
  const int blocks = argc > 2 ? std::atoi(argv[2]) : 200;
  if (pairs < 1 || blocks < 1) {
    std::fprintf(stderr, "usage: %s [PAIRS] [BLOCKS_PER_BURST]\n", argv[0]);
    return 2;
  }
  if (!EngineKernelsAvailable(EngineKernels::kAvx2)) {
    std::printf("This build or this processor has no AVX2 kernels: nothing to compare.\n");
    return 0;
  }
  std::printf("| layout | content | SSE2: ns per block | AVX2: ns per block "
              "| SSE2: × real time | AVX2: × real time | AVX2 / SSE2 (median of pairs) |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|\n");
  const struct {
    const char* name;
    int channels;
  } layouts[] = {{"stereo", 2}, {"5.1", 6}, {"7.1", kEngineChannels}};
  for (const auto& layout : layouts) {
    for (Content content : {Content::kMix, Content::kSpeech, Content::kMusic}) {
      std::vector<std::vector<float>> rows;
      for (int c = 0; c < kEngineChannels; ++c) {
        rows.push_back(bench::MakeChannel(content, kRate, kContentSeconds, c));
      }
      Runner sse2(rows, layout.channels, EngineKernels::kBaseline);
      Runner avx2(rows, layout.channels, EngineKernels::kAvx2);
      sse2.Burst(blocks);  // warm both
      avx2.Burst(blocks);
      std::vector<double> a, b, ratio;
      for (int p = 0; p < pairs; ++p) {
        // Alternate which side goes first, so that neither always follows
        // the other's cache state.
        double ta, tb;
        if (p % 2 == 0) {
          ta = sse2.Burst(blocks);
          tb = avx2.Burst(blocks);
        } else {
          tb = avx2.Burst(blocks);
          ta = sse2.Burst(blocks);
        }
        a.push_back(ta / blocks);
        b.push_back(tb / blocks);
        ratio.push_back(ta / tb);
      }
      const double blockSeconds = static_cast<double>(kN) / kRate;
      const double ma = Median(a), mb = Median(b);
      std::printf("| %s | %s | %.0f | %.0f | %.0f | %.0f | %.2f |\n", layout.name,
                  bench::kContentNames[static_cast<int>(content)], ma * 1e9, mb * 1e9,
                  blockSeconds / ma, blockSeconds / mb, Median(ratio));
      std::fflush(stdout);
    }
  }
  return 0;
}
