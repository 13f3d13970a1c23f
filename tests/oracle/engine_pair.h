// Two engines set up alike, one run by the product's block path and one by
// the oracle's, and a bit-for-bit comparison of everything they keep: the
// outputs, the inputs as the block left them, every field of the parameter
// records, the channel bank and every channel record, and the channel memory
// (delay histories and decimator rings). The BlockWorkspace is scratch that
// nothing carries from one block to the next; the product's block path lays
// it out differently and is not compared there.
#ifndef TAMBORIX_TESTS_ORACLE_ENGINE_PAIR_H
#define TAMBORIX_TESTS_ORACLE_ENGINE_PAIR_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "engine/engine.h"
#include "engine/engine_blocks.h"
#include "engine/reference/reference_engine.h"

namespace bitexact {
inline const char* KernelName(EngineKernels kernels) {
  switch (kernels) {
    case EngineKernels::kAvx2: return "Avx2";
    case EngineKernels::kAvx512: return "Avx512";
    default: return "Baseline";
  }
}
}  // namespace bitexact

// Found by argument-dependent lookup beside the enumeration, in test names.
inline void PrintTo(EngineKernels kernels, std::ostream* os) {
  *os << bitexact::KernelName(kernels);
}

namespace bitexact {

// A whole engine on the heap with its planar block buffers.
struct Engine {
  OwnedEngine owned;
  EngineState* const state = owned.handle().state;
  ChannelBank* const bank = owned.handle().bank;
  BlockWorkspace* const workspace = owned.handle().workspace;
  ChannelMemory* const memory = owned.handle().memory;
  float in[kEngineChannels][kBlockLength] = {};
  float out[kEngineChannels][kBlockLength] = {};

  explicit Engine(int rate) : owned(rate) {}

  // One block on whatever `in` holds, by the product (on the given kernels)
  // or by the oracle.
  void Run(bool useOracle, EngineKernels kernels = EngineKernels::kBaseline) {
    float* inRows[kEngineChannels];
    float* outRows[kEngineChannels];
    for (int e = 0; e < kEngineChannels; ++e) {
      inRows[e] = in[e];
      outRows[e] = out[e];
    }
    if (useOracle) {
      oracle::EngineProcessBlock(*state, inRows, *workspace, outRows);
    } else {
      EngineProcessBlock(*state, inRows, *workspace, outRows, kernels);
    }
  }
};

// The product's kernels a test runs on: the baseline always, AVX2 where this
// build carries it and the processor runs it (skipped with the reason
// otherwise).
#define TAMBORIX_SKIP_UNLESS_AVAILABLE(kernels)                                       \
  if (!EngineKernelsAvailable(kernels)) {                                            \
    GTEST_SKIP() << KernelName(kernels)                                               \
                 << " kernels: not in this build, or this processor lacks the "      \
                    "instructions";                                                   \
  }

// Describes the first difference between two engines, or returns "".
class Comparison {
 public:
  Comparison(const Engine& product, const Engine& oracle) : a_(product), b_(oracle) {}

  std::string FirstDifference() {
    Rows("out", &a_.out[0][0], &b_.out[0][0], kEngineChannels * kBlockLength);
    Rows("in", &a_.in[0][0], &b_.in[0][0], kEngineChannels * kBlockLength);
    Rows("memory", &a_.memory->area[0][0], &b_.memory->area[0][0],
         kEngineChannels * kChannelMemoryFloats);
    Engines();
    Bank();
    for (int e = 0; e < kEngineChannels && report_.empty(); ++e) Channel(e);
    return report_;
  }

 private:
  template <typename T>
  void Same(const char* what, int index, const T& x, const T& y) {
    if (!report_.empty() || std::memcmp(&x, &y, sizeof(T)) == 0) return;
    std::ostringstream s;
    s.precision(9);
    s << what << " [" << index << "]: product " << x << ", oracle " << y;
    report_ = s.str();
  }

  void Rows(const char* what, const float* x, const float* y, int count) {
    if (!report_.empty() || std::memcmp(x, y, count * sizeof(float)) == 0) return;
    for (int i = 0; i < count; ++i) Same(what, i, x[i], y[i]);
  }

  // A pointer into an engine's own blocks compares as its offset there.
  template <typename P>
  static std::ptrdiff_t Offset(const P* p, const void* base) {
    return p == nullptr ? -1
                        : reinterpret_cast<const char*>(p) - static_cast<const char*>(base);
  }

  void Engines() {
    const EngineState& x = *a_.state;
    const EngineState& y = *b_.state;
    Same("enabled", 0, int32_t(x.enabled), int32_t(y.enabled));
    Same("inputGain", 0, float(x.inputGain), float(y.inputGain));
    Same("outputGain", 0, float(x.outputGain), float(y.outputGain));
    Same("bypassGain", 0, float(x.bypassGain), float(y.bypassGain));
    Same("centerTrim", 0, float(x.centerTrim), float(y.centerTrim));
    Same("frontTrim", 0, float(x.frontTrim), float(y.frontTrim));
    Same("backTrim", 0, float(x.backTrim), float(y.backTrim));
    Same("sideTrim", 0, float(x.sideTrim), float(y.sideTrim));
    Same("rateScale", 0, x.rateScale, y.rateScale);
    Same("channelBank", 0, Offset(x.channelBank, a_.bank),
         Offset(y.channelBank, b_.bank));
    for (int e = 0; e < kEngineChannels; ++e) {
      const ChannelParams& p = Params(x, e);
      const ChannelParams& q = Params(y, e);
      Same("sidePairOn", e, int32_t(p.sidePairOn), int32_t(q.sidePairOn));
      Same("mode", e, int32_t(p.mode), int32_t(q.mode));
      Same("maxGain", e, p.maxGain, q.maxGain);
      Same("centerRampScale", e, p.centerRampScale, q.centerRampScale);
      Same("frontRampScale", e, p.frontRampScale, q.frontRampScale);
      Same("backRampScale", e, p.backRampScale, q.backRampScale);
      Same("sideRampScale", e, p.sideRampScale, q.sideRampScale);
      Same("blockLength", e, p.blockLength, q.blockLength);
      Same("state", e, Offset(p.state, a_.bank), Offset(q.state, b_.bank));
    }
  }

  void Bank() {
    const ChannelBank& x = *a_.bank;
    const ChannelBank& y = *b_.bank;
#define TAMBORIX_SAME_BANK(field) Same(#field, 0, x.field, y.field)
    TAMBORIX_SAME_BANK(frontPeakPrevious);
    TAMBORIX_SAME_BANK(frontPeakCurrent);
    TAMBORIX_SAME_BANK(backPeakPrevious);
    TAMBORIX_SAME_BANK(backPeakCurrent);
    TAMBORIX_SAME_BANK(centerPeakPrevious);
    TAMBORIX_SAME_BANK(centerPeakCurrent);
    TAMBORIX_SAME_BANK(sidePeakPrevious);
    TAMBORIX_SAME_BANK(sidePeakCurrent);
    TAMBORIX_SAME_BANK(modeRate);
    TAMBORIX_SAME_BANK(fixedRate);
    TAMBORIX_SAME_BANK(signSplitPositive);
    TAMBORIX_SAME_BANK(signSplitNegative);
    TAMBORIX_SAME_BANK(activityMeasure);
#undef TAMBORIX_SAME_BANK
  }

  void Channel(int e) {
    const ChannelState& x = a_.bank->channels[e];
    const ChannelState& y = b_.bank->channels[e];
    const void* memoryA = a_.memory;
    const void* memoryB = b_.memory;
#define TAMBORIX_SAME(field) Same(#field, e, x.field, y.field)
#define TAMBORIX_SAME_IN(field, baseA, baseB) \
  Same(#field, e, Offset(x.field, baseA), Offset(y.field, baseB))
    for (int b = 0; b < kBandCount; ++b) Same("bandCoeffs", e, x.bandCoeffs[b], y.bandCoeffs[b]);
    TAMBORIX_SAME(bypassed);
    for (int w = 0; w < 2 * kBandCount; ++w) Same("bandState", e * 100 + w, x.bandState[w], y.bandState[w]);
    TAMBORIX_SAME_IN(historyA, memoryA, memoryB);
    TAMBORIX_SAME_IN(historyB, memoryA, memoryB);
    TAMBORIX_SAME_IN(decimatorRing, memoryA, memoryB);
    TAMBORIX_SAME(decimatorTaps);
    TAMBORIX_SAME_IN(decimatorWrite, memoryA, memoryB);
    TAMBORIX_SAME(lookAheadLength);
    TAMBORIX_SAME(levelGain);
    TAMBORIX_SAME(normalizerGain);
    TAMBORIX_SAME(levelRate);
    TAMBORIX_SAME(levelStep);
    TAMBORIX_SAME(normalizerStep);
    TAMBORIX_SAME(targetGain);
    TAMBORIX_SAME(role);
    TAMBORIX_SAME(peakLevel);
    TAMBORIX_SAME(lastLevelGain);
    TAMBORIX_SAME(meanSquare);
    TAMBORIX_SAME(loudnessFloor);
    TAMBORIX_SAME(samplesPerMs);
    TAMBORIX_SAME(passScale);
    TAMBORIX_SAME(signWeight);
    for (int r = 0; r < kLevelRanges; ++r) {
      Same("weightTables", e * 100 + r, x.weightTables[r], y.weightTables[r]);
      Same("weightLevels", e * 100 + r, x.weightLevels[r], y.weightLevels[r]);
    }
    TAMBORIX_SAME(passReciprocal);
    TAMBORIX_SAME(fullRateBands);
    TAMBORIX_SAME(passLength);
    TAMBORIX_SAME(activityFlag);
    TAMBORIX_SAME(holdFlag);
    TAMBORIX_SAME(selectedLevel);
    TAMBORIX_SAME(gateThreshold);
    TAMBORIX_SAME(normalizerRate);
    TAMBORIX_SAME(normalizerTarget);
    TAMBORIX_SAME(recoveryProgress);
    TAMBORIX_SAME(normalizerHit);
    TAMBORIX_SAME(frontLeaderFirst);
    TAMBORIX_SAME(backLeaderFirst);
    TAMBORIX_SAME(sideLeaderFirst);
    for (int w = 0; w < 2 * kBandCount; ++w) {
      Same("sweepList", e * 100 + w, Offset(x.sweepList[w], &x), Offset(y.sweepList[w], &y));
    }
    TAMBORIX_SAME(sweepIndex);
    TAMBORIX_SAME(sweepCount);
#undef TAMBORIX_SAME
#undef TAMBORIX_SAME_IN
  }

  const Engine& a_;
  const Engine& b_;
  std::string report_;
};

// Every field of ChannelState is compared above; a new field must be added
// there (and this size updated) before the comparison can be trusted again.
static_assert(sizeof(ChannelState) == (sizeof(void*) == 8 ? 752 : 508),
              "ChannelState changed: update Comparison::Channel");

}  // namespace bitexact

#endif  // TAMBORIX_TESTS_ORACLE_ENGINE_PAIR_H
