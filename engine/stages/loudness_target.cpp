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

#include "engine/kernels/band_chains.h"
#include "engine/stages/reciprocal_table.h"
#include "engine/stages/simd.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

namespace {

constexpr int kMaxPass = kMaxPassLength;        // 512 samples
constexpr int kMaxDecimated = kMaxPass / kDecimation;

// Level range by peak, inclusive at each lower bound; 0 is the loudest.
int LevelRange(float peak) {
  if (peak >= kRangeBound0) return 0;
  if (peak >= kRangeBound1) return 1;
  if (peak >= kRangeBound2) return 2;
  if (peak >= kRangeBound3) return 3;
  return 4;
}

// A band's level from its gated count and the sum of the magnitudes it
// counted: their mean, scaled and weighted.
float BandLevel(const ChannelState& c, int counted, double magnitudes, float weight) {
  const float sum = static_cast<float>(magnitudes);
  return sum * Reciprocal(counted) * c.passScale * weight;
}

// The band's share of the loudness total: its level through the power law,
// times the count.
float AddCompressed(float total, int counted, double power) {
  const float compressed = static_cast<float>(power);
  return static_cast<float>(total + static_cast<double>(counted) * compressed);
}

float AddBandShare(float total, const ChannelState& c, int counted, double magnitudes,
                   float weight) {
  if (counted == 0) return total;
  return AddCompressed(total, counted, PowerLaw(BandLevel(c, counted, magnitudes, weight)));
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

// One analysed input's part of the interleaved pass.
struct Analysis {
  ChannelParams* params;
  const float* weights;    // band weights of the block's level range
  bool runs;               // its bands run (the peak is not below the gate)
  double gate;             // larger of the relative gate and gateThreshold
  int counted[kBandCount];         // per band: samples that passed the gate
  double magnitudes[kBandCount];   // and the sum of their magnitudes, in order
};

// a > relativeGate && a > gateThreshold is a > max(relativeGate,
// gateThreshold) for every a, the gates being numbers (checked by the
// caller); as doubles the comparison is the same as between the floats.
double CombinedGate(float relativeGate, float gateThreshold) {
  return relativeGate > gateThreshold ? relativeGate : gateThreshold;
}

#if TAMBORIX_SSE2

// Two bands of one input side by side, lane 0 and lane 1, every value a
// double; a band number of -1 marks an idle lane (zero coefficients on zero
// state: its values stay 0 and are never used).
struct alignas(16) ChainPair {
  __m128d c0, c1, c2, gate;
  __m128d s0, s1;        // the float state words, exactly as doubles
  __m128d magnitudes;
  __m128i counted;       // 64-bit counts
  const __m128d* x;      // the input, each sample in both lanes
  Analysis* analysis;
  int band[2];
};

// One step of both bands on input x: the recursion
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

inline __m128 Step(ChainPair& q, int i) {
  return StepPair(q.x[i], q.c0, q.c1, q.c2, q.gate, q.s0, q.s1, q.magnitudes, q.counted);
}

// Few full-rate pairs (a stereo block's single analysis): their states stay
// in registers, and the pass is as long as one band's chain of dependent
// steps; the decimated pairs step once per eight samples beside them.
template <int kPairs>
void RunFewPairs(ChainPair* full, ChainPair* decimated, int decimatedPairs, float* keep, int n) {
  __m128d s0[kPairs], s1[kPairs], magnitudes[kPairs];
  __m128i counted[kPairs];
#pragma GCC unroll 4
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
#pragma GCC unroll 4
      for (int p = 0; p < kPairs; ++p) {
        const ChainPair& q = full[p];
        const __m128 y = StepPair(q.x[i], q.c0, q.c1, q.c2, q.gate, s0[p], s1[p], magnitudes[p],
                                  counted[p]);
        if (p == 0) kept = y;
      }
      _mm_store_ss(keep + i, kept);
    }
    for (int p = 0; p < decimatedPairs; ++p) Step(decimated[p], block);
  }
#pragma GCC unroll 4
  for (int p = 0; p < kPairs; ++p) {
    full[p].s0 = s0[p];
    full[p].s1 = s1[p];
    full[p].magnitudes = magnitudes[p];
    full[p].counted = counted[p];
  }
}

constexpr int kFewPairs = 4;     // full-rate pairs whose states fit in registers
constexpr int kPassesFrom = 7;  // from so many full-rate pairs on, passes of up to four

void RunFew(ChainPair* full, int fullPairs, ChainPair* decimated, int decimatedPairs, float* keep,
            int n) {
  switch (fullPairs) {
    case 1: RunFewPairs<1>(full, decimated, decimatedPairs, keep, n); break;
    case 2: RunFewPairs<2>(full, decimated, decimatedPairs, keep, n); break;
    case 3: RunFewPairs<3>(full, decimated, decimatedPairs, keep, n); break;
    default: RunFewPairs<4>(full, decimated, decimatedPairs, keep, n); break;
  }
}

// Many pairs (the analyses of a surround block): the pass is bound by the
// number of operations, not by any one chain, so the states may live in
// memory.
void RunManyPairs(ChainPair* full, int fullPairs, ChainPair* decimated, int decimatedPairs,
                  float* keep, int n) {
  for (int block = 0; block < n / kDecimation; ++block) {
    for (int r = 0; r < kDecimation; ++r) {
      const int i = block * kDecimation + r;
      _mm_store_ss(keep + i, Step(full[0], i));
      for (int p = 1; p < fullPairs; ++p) Step(full[p], i);
    }
    for (int p = 0; p < decimatedPairs; ++p) Step(decimated[p], block);
  }
}

// The bands of one input from `first` up to (not including) `end`, two to
// a pair.
int PackPairs(ChainPair* pairs, Analysis& a, const __m128d* x, int first, int end) {
  const ChannelState& c = *a.params->state;
  int count = 0;
  for (int m = first; m < end; m += 2) {
    ChainPair& q = pairs[count++];
    const int second = m + 1 < end ? m + 1 : -1;
    const float* k0 = c.bandCoeffs[m];
    const float* k1 = second >= 0 ? c.bandCoeffs[second] : nullptr;
    const float* w1 = second >= 0 ? &c.bandState[2 * second] : nullptr;
    q.c0 = _mm_set_pd(k1 != nullptr ? k1[0] : 0.0, k0[0]);
    q.c1 = _mm_set_pd(k1 != nullptr ? k1[1] : 0.0, k0[1]);
    q.c2 = _mm_set_pd(k1 != nullptr ? k1[2] : 0.0, k0[2]);
    q.gate = _mm_set1_pd(a.gate);
    q.s0 = _mm_set_pd(w1 != nullptr ? w1[0] : 0.0, c.bandState[2 * m]);
    q.s1 = _mm_set_pd(w1 != nullptr ? w1[1] : 0.0, c.bandState[2 * m + 1]);
    q.magnitudes = _mm_setzero_pd();
    q.counted = _mm_setzero_si128();
    q.x = x;
    q.analysis = &a;
    q.band[0] = m;
    q.band[1] = second;
  }
  return count;
}

void UnpackPair(const ChainPair& q) {
  alignas(16) double s0[2], s1[2], magnitudes[2];
  alignas(16) int64_t counted[2];
  _mm_store_pd(s0, q.s0);
  _mm_store_pd(s1, q.s1);
  _mm_store_pd(magnitudes, q.magnitudes);
  _mm_store_si128(reinterpret_cast<__m128i*>(counted), q.counted);
  ChannelState& c = *q.analysis->params->state;
  for (int l = 0; l < 2; ++l) {
    const int m = q.band[l];
    if (m < 0) continue;
    // The state words are floats held as doubles: the conversion is exact.
    c.bandState[2 * m] = static_cast<float>(s0[l]);
    c.bandState[2 * m + 1] = static_cast<float>(s1[l]);
    q.analysis->magnitudes[m] = magnitudes[l];
    q.analysis->counted[m] = static_cast<int>(counted[l]);
  }
}

// x[i] in both lanes of a double, i = 0..count-1, from floats `step` apart
// starting at `first` (adjacent floats four at a time; widening is exact).
void Widen(const float* from, int first, int step, int count, __m128d* to) {
  int i = 0;
  if (step == 1) {
    const float* x = from + first;
    for (; i + 4 <= count; i += 4) {
      const __m128 v = _mm_loadu_ps(x + i);
      const __m128d low = _mm_cvtps_pd(v);                    // x0 x1
      const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(v, v));  // x2 x3
      to[i] = _mm_unpacklo_pd(low, low);
      to[i + 1] = _mm_unpackhi_pd(low, low);
      to[i + 2] = _mm_unpacklo_pd(high, high);
      to[i + 3] = _mm_unpackhi_pd(high, high);
    }
  }
  for (; i < count; ++i) to[i] = _mm_set1_pd(from[first + i * step]);
}

// Runs the bands of every analysis that runs, the kept one's first; keeps
// band 0's outputs of the first.
void RunBands(Analysis* analyses, const LoudnessInput* inputs, const int* order, int running,
              float* keep, int n) {
  constexpr int kMaxPairs = kMaxLoudnessInputs * (kBandCount / 2 + 1);
  alignas(16) __m128d x[kMaxLoudnessInputs][kMaxPass];
  alignas(16) __m128d decimated[kMaxLoudnessInputs][kMaxDecimated];
  ChainPair full[kMaxPairs];
  ChainPair low[kMaxPairs];
  int fullPairs = 0;
  int lowPairs = 0;
  for (int j = 0; j < running; ++j) {
    const int k = order[j];
    Analysis& a = analyses[k];
    const int fullRate = a.params->state->fullRateBands;
    Widen(inputs[k].x, 0, 1, n, x[j]);
    Widen(inputs[k].decimated, kDecimation - 1, kDecimation, n / kDecimation, decimated[j]);
    fullPairs += PackPairs(full + fullPairs, a, x[j], 0, fullRate);
    lowPairs += PackPairs(low + lowPairs, a, decimated[j], fullRate, kBandCount);
  }
  if (fullPairs <= kFewPairs) {
    RunFew(full, fullPairs, low, lowPairs, keep, n);
  } else if (fullPairs < kPassesFrom) {
    RunManyPairs(full, fullPairs, low, lowPairs, keep, n);
  } else {
    // Passes of up to four full-rate pairs in registers, each with its share
    // of the decimated pairs: measured quicker than one pass over all of them
    // once there are seven or more (the analyses of a 7.1 block).
    float unused[kMaxPass];
    const int passes = (fullPairs + kFewPairs - 1) / kFewPairs;
    int fullDone = 0;
    int lowDone = 0;
    for (int q = 0; q < passes; ++q) {
      const int fullHere = (fullPairs - fullDone) / (passes - q);
      const int lowHere = (lowPairs - lowDone) / (passes - q);
      RunFew(full + fullDone, fullHere, low + lowDone, lowHere, q == 0 ? keep : unused, n);
      fullDone += fullHere;
      lowDone += lowHere;
    }
  }
  for (int p = 0; p < fullPairs; ++p) UnpackPair(full[p]);
  for (int p = 0; p < lowPairs; ++p) UnpackPair(low[p]);
}

#else  // plain scalar path

// One step of one band: RunBandFilter's recursion and AddBand's gate.
inline float StepBand(const float* k, float& s0, float& s1, double x, double gate, int& counted,
                      double& magnitudes) {
  const double c0 = k[0];
  const double c1 = k[1];
  const double c2 = k[2];
  const double v = c0 * x;
  const float out = static_cast<float>(s0 + v);
  s0 = static_cast<float>(s1 + c1 * out);
  s1 = static_cast<float>(c2 * out - v);
  const float a = std::fabs(out);
  if (a > gate) {
    counted = counted + 1;
    magnitudes = magnitudes + a;
  }
  return out;
}

void RunBands(Analysis* analyses, const LoudnessInput* inputs, const int* order, int running,
              float* keep, int n) {
  for (int j = 0; j < running; ++j) {
    Analysis& a = analyses[order[j]];
    for (int m = 0; m < kBandCount; ++m) {
      a.counted[m] = 0;
      a.magnitudes[m] = 0.0;
    }
  }
  for (int block = 0; block < n / kDecimation; ++block) {
    for (int r = 0; r < kDecimation; ++r) {
      const int i = block * kDecimation + r;
      for (int j = 0; j < running; ++j) {
        Analysis& a = analyses[order[j]];
        ChannelState& c = *a.params->state;
        const float* x = inputs[order[j]].x;
        for (int m = 0; m < c.fullRateBands; ++m) {
          const float y = StepBand(c.bandCoeffs[m], c.bandState[2 * m], c.bandState[2 * m + 1],
                                   x[i], a.gate, a.counted[m], a.magnitudes[m]);
          if (j == 0 && m == 0) keep[i] = y;
        }
      }
    }
    const int t = block * kDecimation + kDecimation - 1;
    for (int j = 0; j < running; ++j) {
      Analysis& a = analyses[order[j]];
      ChannelState& c = *a.params->state;
      const float* d = inputs[order[j]].decimated;
      for (int m = c.fullRateBands; m < kBandCount; ++m) {
        StepBand(c.bandCoeffs[m], c.bandState[2 * m], c.bandState[2 * m + 1], d[t], a.gate,
                 a.counted[m], a.magnitudes[m]);
      }
    }
  }
}

#endif  // TAMBORIX_SSE2

#if TAMBORIX_SSE2 && defined(TAMBORIX_AVX2_KERNELS)
// Whether the full-rate bands are more than the pairs one SSE2 pass keeps in
// registers (kFewPairs). Up to there the pass is bound by the latency of one
// band's chain, which the wider registers lengthen (their conversions take
// longer); beyond it, by the number of operations, which they halve.
bool WiderThanOnePass(const Analysis* analyses, const int* order, int running) {
  int pairs = 0;
  for (int j = 0; j < running; ++j) pairs += (analyses[order[j]].params->state->fullRateBands + 1) / 2;
  return pairs > kFewPairs;
}
#endif

// The same pass by the chosen kernels: the AVX2 kernel, where this build
// carries it, sees each analysis as plain pointers into its records.
void RunBandsWith(EngineKernels kernels, Analysis* analyses, const LoudnessInput* inputs,
                  const int* order, int running, float* keep, int n) {
#if TAMBORIX_SSE2 && defined(TAMBORIX_AVX2_KERNELS)
  if (kernels == EngineKernels::kAvx2 && WiderThanOnePass(analyses, order, running)) {
    BandChainInput chains[kMaxLoudnessInputs];
    for (int j = 0; j < running; ++j) {
      Analysis& a = analyses[order[j]];
      ChannelState& c = *a.params->state;
      const LoudnessInput& in = inputs[order[j]];
      chains[j] = {in.x, in.decimated, c.bandCoeffs, c.bandState, c.fullRateBands, a.gate,
                   a.counted, a.magnitudes};
    }
    RunBandChainsAvx2(chains, running, keep, n);
    return;
  }
#else
  (void)kernels;
#endif
  RunBands(analyses, inputs, order, running, keep, n);
}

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

void EstimateTargetGains(const LoudnessInput* inputs, int count, float* scratch, int n,
                         EngineKernels kernels) {
  bool interleave = count <= kMaxLoudnessInputs;
  for (int k = 0; k < count && interleave; ++k) interleave = Interleavable(inputs[k], n);
  if (!interleave) {
    for (int k = 0; k < count; ++k) EstimatePlain(inputs[k], scratch, n);
    return;
  }

  // Per input: the level range, whether its bands run, its gate. The pass
  // keeps band 0's outputs of the first input it runs, which must be the
  // last input if that one runs (the scratch row ends with them).
  Analysis analyses[kMaxLoudnessInputs];
  int order[kMaxLoudnessInputs];
  int running = 0;
  for (int k = 0; k < count; ++k) {
    Analysis& a = analyses[k];
    ChannelState& c = *inputs[k].params->state;
    a.params = inputs[k].params;
    a.weights = SelectRange(c);
    a.runs = !(c.gateThreshold > c.peakLevel);
    a.gate = CombinedGate(c.peakLevel * kPeakRelativeGate, c.gateThreshold);
  }
  if (count > 0 && analyses[count - 1].runs) order[running++] = count - 1;
  for (int k = 0; k + 1 < count; ++k) {
    if (analyses[k].runs) order[running++] = k;
  }
  float kept[kMaxPass];
  if (running > 0) RunBandsWith(kernels, analyses, inputs, order, running, kept, n);

  // Totals in the plain pass's band order: decimated bands from 15 down,
  // then the full-rate ones down to band 0. The power laws of all counted
  // bands are evaluated together (PowerLaws), the sums then made in order.
  float levels[kMaxLoudnessInputs * kBandCount] = {};
  double powers[kMaxLoudnessInputs * kBandCount];
  int levelCount = 0;
  for (int k = 0; k < count; ++k) {
    const Analysis& a = analyses[k];
    if (!a.runs) continue;
    for (int m = kBandCount - 1; m >= 0; --m) {
      if (a.counted[m] == 0) continue;
      levels[levelCount++] = BandLevel(*a.params->state, a.counted[m], a.magnitudes[m],
                                       a.weights[m]);
    }
  }
  PowerLaws(levels, powers, levelCount);
  int next = 0;
  for (int k = 0; k < count; ++k) {
    const Analysis& a = analyses[k];
    float total = 0.0f;
    if (a.runs) {
      for (int m = kBandCount - 1; m >= 0; --m) {
        if (a.counted[m] == 0) continue;
        total = AddCompressed(total, a.counted[m], powers[next++]);
      }
    }
    FinishAnalysis(*a.params, total);
  }

  // The scratch row ends as the plain pass leaves it: the last input's band 0
  // outputs, or zeros when its bands did not run.
  if (count > 0) {
    if (analyses[count - 1].runs) {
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
