// Loudness analysis of a group's leading channel: 16 band-pass sections, a
// gated mean magnitude per band weighted by a table chosen from the block's
// peak level, each compressed by the power law and counted by the samples
// that passed the gate; a mean-square correction and maxGain turn the total
// into targetGain. The low bands run on every eighth sample of the decimated
// block, the high bands at the full rate on the delayed block itself.
//
// Fast path. The 16 band recursions of a block, and those of every channel
// analysed in the same block, are independent of each other: each one reads
// only its input, its coefficients and its own two state words. They are
// therefore run interleaved, all bands of all analysed channels in one pass
// over the block, the decimated bands stepping once every eighth sample
// beside the full-rate ones, with the gating of each band's output folded
// into the same pass. Every band still performs exactly the operations of
// RunBandFilter and of the gate in the same order on the same values; only
// the bands' steps are interleaved. With SSE2 two bands share one register
// of two doubles, each lane doing what the scalar code does. The band totals
// are then added in the original band order.
#include <cmath>

#include "engine/stages/reciprocal_table.h"
#include "engine/stages/simd.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

namespace {

constexpr int kMaxPass = kMaxPassLength;        // 512 samples
constexpr int kMaxDecimated = kMaxPass / kDecimation;
constexpr int kMaxChains = kMaxLoudnessInputs * kBandCount;

// Level range by peak, inclusive at each lower bound; 0 is the loudest.
int LevelRange(float peak) {
  if (peak >= kRangeBound0) return 0;
  if (peak >= kRangeBound1) return 1;
  if (peak >= kRangeBound2) return 2;
  if (peak >= kRangeBound3) return 3;
  return 4;
}

// One band's share of the loudness total from its gated count and the sum of
// the magnitudes it counted: their mean, scaled and weighted, through the
// power law, times the count.
float AddBandShare(float total, const ChannelState& c, int counted, double magnitudes,
                   float weight) {
  if (counted == 0) return total;
  const float sum = static_cast<float>(magnitudes);
  const float level = sum * Reciprocal(counted) * c.passScale * weight;
  const float compressed = static_cast<float>(PowerLaw(level));
  return static_cast<float>(total + static_cast<double>(counted) * compressed);
}

// The gate as the straightforward pass applies it, over the positions a band
// filter wrote.
float AddBand(float total, const ChannelState& c, const float* y, int step, int n, float peak,
              float weight) {
  const float relativeGate = peak * kPeakRelativeGate;
  int counted = 0;
  double magnitudes = 0.0;
  for (int t = step - 1; t < n; t += step) {
    const float a = std::fabs(y[t]);
    if (a > relativeGate && a > c.gateThreshold) {
      counted = counted + 1;
      magnitudes = magnitudes + a;
    }
  }
  return AddBandShare(total, c, counted, magnitudes, weight);
}

// Visits one band state word per call and flushes it to 0 when tiny.
void FlushSweep(ChannelState& c) {
  float* word = c.sweepList[c.sweepIndex];
  if (-kFlushBound < *word && *word < kFlushBound) *word = 0.0f;
  c.sweepIndex = c.sweepIndex + 1;
  if (c.sweepIndex == c.sweepCount) c.sweepIndex = 0;
}

// The target from the total, the activity override and the flush sweep.
void FinishAnalysis(ChannelParams& p, float total) {
  ChannelState& c = *p.state;
  if (total > c.loudnessFloor) {
    float g = total;
    if (c.selectedLevel < c.meanSquare) g = total * (c.selectedLevel / c.meanSquare);
    if (p.maxGain < g) g = p.maxGain;
    c.targetGain = g;
  }
  if (c.activityFlag == 1) c.targetGain = kForcedTarget;
  FlushSweep(c);
}

// Chooses the band weights and the level constant by the block's peak.
const float* SelectRange(ChannelState& c) {
  const int range = LevelRange(c.peakLevel);
  c.selectedLevel = c.weightLevels[range];
  return c.weightTables[kLevelRanges - 1 - range];
}

// The analysis band after band, each filter run over the block and then
// gated: the form every fast path below must reproduce.
void EstimatePlain(const LoudnessInput& input, float* scratch, int n) {
  ChannelParams& p = *input.params;
  ChannelState& c = *p.state;
  const float peak = c.peakLevel;
  const float* weights = SelectRange(c);
  float total = 0.0f;
  if (c.gateThreshold > peak) {
    for (int i = 0; i < n; ++i) scratch[i] = 0.0f;
  } else {
    for (int m = kBandCount - 1; m >= c.fullRateBands; --m) {
      RunBandFilter(c.bandCoeffs[m], &c.bandState[2 * m], kDecimation, input.decimated, scratch, n);
      total = AddBand(total, c, scratch, kDecimation, n, peak, weights[m]);
    }
    for (int m = c.fullRateBands - 1; m >= 0; --m) {
      RunBandFilter(c.bandCoeffs[m], &c.bandState[2 * m], 1, input.x, scratch, n);
      total = AddBand(total, c, scratch, 1, n, peak, weights[m]);
    }
  }
  FinishAnalysis(p, total);
}

// ---------------------------------------------------------------------------
// Interleaved band recursions
// ---------------------------------------------------------------------------

// One band of one channel: a recursion of RunBandFilter over its input,
// followed by the gate of AddBand on each output.
struct BandChain {
  double c0, c1, c2;  // coefficients, as the recursion uses them
  float* state;       // s0, s1 in the channel's bandState
  const double* x;    // the band's input samples, exactly as doubles
  double gate;        // larger of the relative gate and gateThreshold
  int counted;        // results: samples that passed the gate
  double magnitudes;  // and the sum of their magnitudes, in visiting order
};

// a > relativeGate && a > gateThreshold is a > max(relativeGate,
// gateThreshold) for every a, the gates being numbers (checked by the
// caller); as doubles the comparison is the same as between the floats.
double CombinedGate(float relativeGate, float gateThreshold) {
  return relativeGate > gateThreshold ? relativeGate : gateThreshold;
}

#if TAMBORIX_SSE2

// Two chains side by side, lane 0 and lane 1, every value a double.
struct alignas(16) ChainPair {
  __m128d c0, c1, c2, gate;
  __m128d s0, s1;        // the float state words, exactly as doubles
  __m128d magnitudes;
  __m128i counted;       // 64-bit counts
  const double* x0;
  const double* x1;
};

// One step of both chains on inputs x: the recursion
//   v = c0 x, y = float(s0 + v), s0 = float(s1 + c1 y), s1 = float(c2 y - v)
// in double with each result rounded to float (cvtpd2ps) and widened back
// exactly (cvtps2pd), and the gate on |y|. A sample that does not pass adds
// +0.0 to the magnitudes, which leaves the sum unchanged (it is never -0.0),
// and nothing to the count. Returns y as floats in the two low lanes.
inline __m128 StepPair(__m128d x, __m128d c0, __m128d c1, __m128d c2, __m128d gate, __m128d& s0,
                       __m128d& s1, __m128d& magnitudes, __m128i& counted) {
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  const __m128d v = _mm_mul_pd(c0, x);
  const __m128 yf = _mm_cvtpd_ps(_mm_add_pd(s0, v));
  const __m128d y = _mm_cvtps_pd(yf);
  s0 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(s1, _mm_mul_pd(c1, y))));
  s1 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(c2, y), v)));
  const __m128d a = _mm_and_pd(y, absMask);
  const __m128d pass = _mm_cmpgt_pd(a, gate);
  magnitudes = _mm_add_pd(magnitudes, _mm_and_pd(a, pass));
  counted = _mm_sub_epi64(counted, _mm_castpd_si128(pass));
  return yf;
}

inline __m128d LoadPair(const double* x0, const double* x1, int i) {
  return _mm_loadh_pd(_mm_load_sd(x0 + i), x1 + i);
}

// All full-rate pairs (kPairs of them, kept in registers) step on every
// sample; the decimated pairs step once per eight samples. Lane 0 of the
// first full-rate pair is the band whose outputs are kept in `keep`.
template <int kPairs>
void RunPairs(ChainPair* full, ChainPair* decimated, int decimatedPairs, float* keep, int n) {
  __m128d s0[kPairs], s1[kPairs], magnitudes[kPairs];
  __m128i counted[kPairs];
#pragma GCC unroll 16
  for (int p = 0; p < kPairs; ++p) {
    s0[p] = full[p].s0;
    s1[p] = full[p].s1;
    magnitudes[p] = full[p].magnitudes;
    counted[p] = full[p].counted;
  }
  for (int block = 0; block < n / kDecimation; ++block) {
    for (int r = 0; r < kDecimation; ++r) {
      const int i = block * kDecimation + r;
      __m128 kept = _mm_setzero_ps();
#pragma GCC unroll 16
      for (int p = 0; p < kPairs; ++p) {
        const __m128 y = StepPair(LoadPair(full[p].x0, full[p].x1, i), full[p].c0, full[p].c1,
                                  full[p].c2, full[p].gate, s0[p], s1[p], magnitudes[p],
                                  counted[p]);
        if (p == 0) kept = y;
      }
      _mm_store_ss(keep + i, kept);
    }
    for (int p = 0; p < decimatedPairs; ++p) {
      ChainPair& q = decimated[p];
      StepPair(LoadPair(q.x0, q.x1, block), q.c0, q.c1, q.c2, q.gate, q.s0, q.s1, q.magnitudes,
               q.counted);
    }
  }
#pragma GCC unroll 16
  for (int p = 0; p < kPairs; ++p) {
    full[p].s0 = s0[p];
    full[p].s1 = s1[p];
    full[p].magnitudes = magnitudes[p];
    full[p].counted = counted[p];
  }
}

// A pair of chains from two entries of the list (the second may be absent:
// a silent lane with zero coefficients on zero input).
void PackPair(ChainPair& q, const BandChain* a, const BandChain* b, const double* zeros) {
  const BandChain silent = {0.0, 0.0, 0.0, nullptr, zeros, 1.0, 0, 0.0};
  if (b == nullptr) b = &silent;
  q.c0 = _mm_set_pd(b->c0, a->c0);
  q.c1 = _mm_set_pd(b->c1, a->c1);
  q.c2 = _mm_set_pd(b->c2, a->c2);
  q.gate = _mm_set_pd(b->gate, a->gate);
  q.s0 = _mm_set_pd(b->state != nullptr ? b->state[0] : 0.0, a->state[0]);
  q.s1 = _mm_set_pd(b->state != nullptr ? b->state[1] : 0.0, a->state[1]);
  q.magnitudes = _mm_setzero_pd();
  q.counted = _mm_setzero_si128();
  q.x0 = a->x;
  q.x1 = b->x;
}

void UnpackPair(const ChainPair& q, BandChain* a, BandChain* b) {
  alignas(16) double s0[2], s1[2], magnitudes[2];
  alignas(16) int64_t counted[2];
  _mm_store_pd(s0, q.s0);
  _mm_store_pd(s1, q.s1);
  _mm_store_pd(magnitudes, q.magnitudes);
  _mm_store_si128(reinterpret_cast<__m128i*>(counted), q.counted);
  BandChain* lanes[2] = {a, b};
  for (int l = 0; l < 2; ++l) {
    if (lanes[l] == nullptr) continue;
    // The state words are floats held as doubles: the conversion is exact.
    lanes[l]->state[0] = static_cast<float>(s0[l]);
    lanes[l]->state[1] = static_cast<float>(s1[l]);
    lanes[l]->magnitudes = magnitudes[l];
    lanes[l]->counted = static_cast<int>(counted[l]);
  }
}

void RunChains(BandChain* full, int fullCount, BandChain* decimated, int decimatedCount,
               float* keep, int n) {
  alignas(16) static const double zeros[kMaxPass] = {};
  constexpr int kMaxPairs = (kMaxChains + 1) / 2;
  ChainPair fullPairs[kMaxPairs];
  ChainPair decimatedPairs[kMaxPairs];
  const int fullPairCount = (fullCount + 1) / 2;
  const int decimatedPairCount = (decimatedCount + 1) / 2;
  for (int p = 0; p < fullPairCount; ++p) {
    PackPair(fullPairs[p], &full[2 * p], 2 * p + 1 < fullCount ? &full[2 * p + 1] : nullptr,
             zeros);
  }
  for (int p = 0; p < decimatedPairCount; ++p) {
    PackPair(decimatedPairs[p], &decimated[2 * p],
             2 * p + 1 < decimatedCount ? &decimated[2 * p + 1] : nullptr, zeros);
  }
  // Passes of up to ten full-rate pairs (every analysis of a block fits in
  // one); the decimated pairs and the kept band go with the first.
  for (int first = 0; first < fullPairCount; first += 10) {
    const int pairs = fullPairCount - first < 10 ? fullPairCount - first : 10;
    float unused[kMaxPass];
    float* target = first == 0 ? keep : unused;
    const int decimatedHere = first == 0 ? decimatedPairCount : 0;
    ChainPair* batch = fullPairs + first;
    switch (pairs) {
#define TAMBORIX_RUN_PAIRS(k) \
  case k: RunPairs<k>(batch, decimatedPairs, decimatedHere, target, n); break;
      TAMBORIX_RUN_PAIRS(1)
      TAMBORIX_RUN_PAIRS(2)
      TAMBORIX_RUN_PAIRS(3)
      TAMBORIX_RUN_PAIRS(4)
      TAMBORIX_RUN_PAIRS(5)
      TAMBORIX_RUN_PAIRS(6)
      TAMBORIX_RUN_PAIRS(7)
      TAMBORIX_RUN_PAIRS(8)
      TAMBORIX_RUN_PAIRS(9)
      TAMBORIX_RUN_PAIRS(10)
#undef TAMBORIX_RUN_PAIRS
      default: break;
    }
  }
  for (int p = 0; p < fullPairCount; ++p) {
    UnpackPair(fullPairs[p], &full[2 * p], 2 * p + 1 < fullCount ? &full[2 * p + 1] : nullptr);
  }
  for (int p = 0; p < decimatedPairCount; ++p) {
    UnpackPair(decimatedPairs[p], &decimated[2 * p],
               2 * p + 1 < decimatedCount ? &decimated[2 * p + 1] : nullptr);
  }
}

#else  // plain scalar path

// One step of one chain: RunBandFilter's recursion and AddBand's gate.
inline float StepChain(BandChain& b, float& s0, float& s1, double x) {
  const double v = b.c0 * x;
  const float out = static_cast<float>(s0 + v);
  s0 = static_cast<float>(s1 + b.c1 * out);
  s1 = static_cast<float>(b.c2 * out - v);
  const float a = std::fabs(out);
  if (a > b.gate) {
    b.counted = b.counted + 1;
    b.magnitudes = b.magnitudes + a;
  }
  return out;
}

void RunChains(BandChain* full, int fullCount, BandChain* decimated, int decimatedCount,
               float* keep, int n) {
  float s0[kMaxChains], s1[kMaxChains], d0[kMaxChains], d1[kMaxChains];
  for (int b = 0; b < fullCount; ++b) {
    s0[b] = full[b].state[0];
    s1[b] = full[b].state[1];
  }
  for (int b = 0; b < decimatedCount; ++b) {
    d0[b] = decimated[b].state[0];
    d1[b] = decimated[b].state[1];
  }
  for (int block = 0; block < n / kDecimation; ++block) {
    for (int r = 0; r < kDecimation; ++r) {
      const int i = block * kDecimation + r;
      keep[i] = StepChain(full[0], s0[0], s1[0], full[0].x[i]);
      for (int b = 1; b < fullCount; ++b) StepChain(full[b], s0[b], s1[b], full[b].x[i]);
    }
    for (int b = 0; b < decimatedCount; ++b) {
      StepChain(decimated[b], d0[b], d1[b], decimated[b].x[block]);
    }
  }
  for (int b = 0; b < fullCount; ++b) {
    full[b].state[0] = s0[b];
    full[b].state[1] = s1[b];
  }
  for (int b = 0; b < decimatedCount; ++b) {
    decimated[b].state[0] = d0[b];
    decimated[b].state[1] = d1[b];
  }
}

#endif  // TAMBORIX_SSE2

// Whether the interleaved pass reproduces the plain one for this input: a
// multiple of 8 up to 512 samples, at least one full-rate band (band 0, whose
// outputs the scratch row must end with), and gates that are numbers.
bool Interleavable(const LoudnessInput& input, int n) {
  const ChannelState& c = *input.params->state;
  const float relativeGate = c.peakLevel * kPeakRelativeGate;
  return n > 0 && n <= kMaxPass && n % kDecimation == 0 && c.fullRateBands >= 1 &&
         c.fullRateBands <= kBandCount && relativeGate == relativeGate &&
         c.gateThreshold == c.gateThreshold;
}

}  // namespace

void EstimateTargetGains(const LoudnessInput* inputs, int count, float* scratch, int n) {
  bool interleave = count <= kMaxLoudnessInputs;
  for (int k = 0; k < count && interleave; ++k) interleave = Interleavable(inputs[k], n);
  if (!interleave) {
    for (int k = 0; k < count; ++k) EstimatePlain(inputs[k], scratch, n);
    return;
  }

  // Per input: its weights and level constant, and whether its bands run.
  const float* weights[kMaxLoudnessInputs];
  bool runs[kMaxLoudnessInputs];
  // The inputs as doubles (the recursion's v = c0 x widens them anyway): the
  // block, and the decimated block's samples at 7, 15, 23, ...
  alignas(16) double x[kMaxLoudnessInputs][kMaxPass];
  alignas(16) double decimated[kMaxLoudnessInputs][kMaxDecimated];
  BandChain full[kMaxChains];
  BandChain low[kMaxChains];
  int fullCount = 0;
  int lowCount = 0;
  // The pass keeps the outputs of its first full-rate chain, which must be
  // band 0 of the last input if that one runs: its chains go first.
  int keptInput = -1;
  for (int k = 0; k < count; ++k) {
    ChannelState& c = *inputs[k].params->state;
    weights[k] = SelectRange(c);
    runs[k] = !(c.gateThreshold > c.peakLevel);
  }
  if (count > 0 && runs[count - 1]) keptInput = count - 1;
  for (int step = 0; step < 2; ++step) {
    for (int k = 0; k < count; ++k) {
      // The kept input's bands first (step 0), then the others (step 1).
      if (!runs[k] || (k == keptInput) != (step == 0)) continue;
      ChannelState& c = *inputs[k].params->state;
      for (int i = 0; i < n; ++i) x[k][i] = inputs[k].x[i];
      for (int j = 0; j < n / kDecimation; ++j) {
        decimated[k][j] = inputs[k].decimated[kDecimation * j + kDecimation - 1];
      }
      const double gate = CombinedGate(c.peakLevel * kPeakRelativeGate, c.gateThreshold);
      for (int m = 0; m < kBandCount; ++m) {
        const float* coeffs = c.bandCoeffs[m];
        const bool fullRate = m < c.fullRateBands;
        BandChain& b = fullRate ? full[fullCount++] : low[lowCount++];
        b = {coeffs[0], coeffs[1], coeffs[2], &c.bandState[2 * m],
             fullRate ? x[k] : decimated[k], gate, 0, 0.0};
      }
    }
  }
  float kept[kMaxPass];
  if (fullCount > 0) RunChains(full, fullCount, low, lowCount, kept, n);

  // Totals in the plain pass's band order: decimated bands from 15 down,
  // then the full-rate ones down to band 0.
  int fullNext = 0;
  int lowNext = 0;
  for (int step = 0; step < 2; ++step) {
    for (int k = 0; k < count; ++k) {
      if (!runs[k] || (k == keptInput) != (step == 0)) continue;
      const ChannelState& c = *inputs[k].params->state;
      const int fullFirst = fullNext;
      const int lowFirst = lowNext;
      fullNext += c.fullRateBands;
      lowNext += kBandCount - c.fullRateBands;
      float total = 0.0f;
      for (int m = kBandCount - 1; m >= c.fullRateBands; --m) {
        const BandChain& b = low[lowFirst + m - c.fullRateBands];
        total = AddBandShare(total, c, b.counted, b.magnitudes, weights[k][m]);
      }
      for (int m = c.fullRateBands - 1; m >= 0; --m) {
        const BandChain& b = full[fullFirst + m];
        total = AddBandShare(total, c, b.counted, b.magnitudes, weights[k][m]);
      }
      FinishAnalysis(*inputs[k].params, total);
    }
  }
  for (int k = 0; k < count; ++k) {
    if (!runs[k]) FinishAnalysis(*inputs[k].params, 0.0f);
  }

  // The scratch row ends as the plain pass leaves it: the last input's band 0
  // outputs, or zeros when its bands did not run.
  if (count > 0) {
    if (runs[count - 1]) {
      for (int i = 0; i < n; ++i) scratch[i] = kept[i];
    } else {
      for (int i = 0; i < n; ++i) scratch[i] = 0.0f;
    }
  }
}

void EstimateTargetGain(ChannelParams& p, const float* x, const float* decimated, float* scratch,
                        int n) {
  const LoudnessInput input = {&p, x, decimated};
  EstimateTargetGains(&input, 1, scratch, n);
}
