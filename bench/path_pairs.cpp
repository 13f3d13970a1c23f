// The engine's SSE2 baseline against its AVX2 kernels (and its AVX-512 kernel
// where the processor runs it), measured in pairs: one engine per path on
// the same content, run in turn in short bursts of blocks within one process
// on one core, each burst timed by the thread's CPU clock. A change of the
// machine's load then reaches every side of a round alike; the figures are
// the medians over all rounds of each side's time per block and of its
// ratio to the baseline's.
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
  // The baseline and each wider path this processor runs, in turn.
  std::vector<EngineKernels> paths = {EngineKernels::kBaseline, EngineKernels::kAvx2};
  const bool avx512 = EngineKernelsAvailable(EngineKernels::kAvx512);
  if (avx512) paths.push_back(EngineKernels::kAvx512);
  std::printf("| layout | content | SSE2: ns per block | AVX2: ns per block |%s SSE2: x real time "
              "| AVX2: x real time | AVX2 / SSE2 (median of pairs) |%s\n",
              avx512 ? " AVX-512: ns per block |" : "", avx512 ? " AVX-512 / SSE2 |" : "");
  std::printf("|---|---|---:|---:|%s---:|---:|---:|%s\n", avx512 ? "---:|" : "",
              avx512 ? "---:|" : "");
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
      std::vector<std::unique_ptr<Runner>> runners;
      for (EngineKernels k : paths) {
        runners.push_back(std::make_unique<Runner>(rows, layout.channels, k));
        runners.back()->Burst(blocks);  // warm each
      }
      const size_t count = runners.size();
      std::vector<std::vector<double>> perBlock(count), ratio(count);
      for (int p = 0; p < pairs; ++p) {
        // Rotate which path goes first, so that none always follows
        // another's cache state.
        std::vector<double> t(count);
        for (size_t j = 0; j < count; ++j) {
          const size_t k = (j + static_cast<size_t>(p)) % count;
          t[k] = runners[k]->Burst(blocks);
        }
        for (size_t k = 0; k < count; ++k) {
          perBlock[k].push_back(t[k] / blocks);
          ratio[k].push_back(t[0] / t[k]);
        }
      }
      const double blockSeconds = static_cast<double>(kN) / kRate;
      const double ma = Median(perBlock[0]), mb = Median(perBlock[1]);
      std::printf("| %s | %s | %.0f | %.0f |", layout.name,
                  bench::kContentNames[static_cast<int>(content)], ma * 1e9, mb * 1e9);
      if (avx512) std::printf(" %.0f |", Median(perBlock[2]) * 1e9);
      std::printf(" %.0f | %.0f | %.2f |", blockSeconds / ma, blockSeconds / mb, Median(ratio[1]));
      if (avx512) std::printf(" %.2f |", Median(ratio[2]));
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
