// Clear form: engine/reference/stages/loudness_target.cpp.
// The band passes with SSE2: two bands share one register of two doubles,
// each lane doing what the scalar code does (band_runner.h). Built where the
// engine has its SSE2 paths; the scalar build runs the plain analysis instead.
#include "engine/kernels/instruction_set.h"
#if TAMBORIX_SSE2

#include "engine/engine_constants.h"
#include "engine/kernels/band_chains.h"
#include "engine/kernels/band_runner.h"

namespace {

constexpr int kMaxPass = kMaxPassLength;        // 512 samples
constexpr int kMaxDecimated = kMaxPass / kDecimation;
constexpr int kHistory = kDecimatorHistory;     // 16 samples before the block
using Analysis = BandAnalysis;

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
// steps; the decimated pairs step once per eight samples beside them, spread
// over the block's eight samples (pair p after sample p mod 8) so that the
// work beside the chain is even: each still steps once per block, in block
// order, on its own state, which no other band reads.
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
      for (int p = r; p < decimatedPairs; p += kDecimation) Step(decimated[p], block);
    }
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

// The decimator's outputs straight from the widened line (line[kHistory + i]
// holds x[i] in both lanes, the 16 entries before it the samples before the
// block): to[b] = the output at sample 8 b + 7 in both lanes, the sum of
// h[t] x[8 b + 7 - t] from +0.0, t = 0..16 in order, in double, rounded to
// float once and widened back exactly. These are DecimateLine's operations,
// two outputs eight samples apart in the two lanes and four such pairs side
// by side, and the value widening its float output gives; only the float
// line it builds and the float block it writes are left out.
void DecimateWidened(const __m128d* line, int n, __m128d* to) {
  const double* newest = reinterpret_cast<const double*>(line + kHistory + kDecimation - 1);
  constexpr int kLane = 2;                     // doubles per entry
  constexpr int kApart = kLane * kDecimation;  // from one output to the next
  constexpr int kGroup = 4;                    // pairs of outputs summed side by side
  int b = 0;
  for (; b + 2 * kGroup <= n / kDecimation; b += 2 * kGroup) {
    __m128d acc[kGroup];
#pragma GCC unroll 4
    for (int q = 0; q < kGroup; ++q) acc[q] = _mm_setzero_pd();
#pragma GCC unroll 17
    for (int t = 0; t < kDecimatorTaps; ++t) {
      const __m128d h = _mm_set1_pd(kDecimatorKernel[t]);
      const double* v = newest + b * kApart - kLane * t;
#pragma GCC unroll 4
      for (int q = 0; q < kGroup; ++q) {
        const double* u = v + 2 * q * kApart;
        acc[q] = _mm_add_pd(acc[q], _mm_mul_pd(h, _mm_loadh_pd(_mm_load_sd(u), u + kApart)));
      }
    }
#pragma GCC unroll 4
    for (int q = 0; q < kGroup; ++q) {
      const __m128d d = _mm_cvtps_pd(_mm_cvtpd_ps(acc[q]));
      to[b + 2 * q] = _mm_unpacklo_pd(d, d);
      to[b + 2 * q + 1] = _mm_unpackhi_pd(d, d);
    }
  }
  for (; b < n / kDecimation; ++b) {
    const double* v = newest + b * kApart;
    __m128d acc = _mm_setzero_pd();
    for (int t = 0; t < kDecimatorTaps; ++t) {
      const __m128d h = _mm_set1_pd(kDecimatorKernel[t]);
      acc = _mm_add_pd(acc, _mm_mul_pd(h, _mm_load_sd(v - kLane * t)));
    }
    const __m128d d = _mm_cvtps_pd(_mm_cvtpd_ps(acc));
    to[b] = _mm_unpacklo_pd(d, d);
  }
}

// Runs the bands of every analysis that runs, the kept one's first; keeps
// band 0's outputs of the first.
void RunBands(Analysis* analyses, const LoudnessInput* inputs, const int* order, int running,
              float* keep, int n) {
  constexpr int kMaxPairs = kMaxLoudnessInputs * (kBandCount / 2 + 1);
  alignas(16) __m128d x[kMaxLoudnessInputs][kHistory + kMaxPass];
  alignas(16) __m128d decimated[kMaxLoudnessInputs][kMaxDecimated];
  ChainPair full[kMaxPairs];
  ChainPair low[kMaxPairs];
  int fullPairs = 0;
  int lowPairs = 0;
  for (int j = 0; j < running; ++j) {
    const int k = order[j];
    Analysis& a = analyses[k];
    const int fullRate = a.params->state->fullRateBands;
    Widen(inputs[k].x, 0, 1, n, x[j] + kHistory);
    if (a.history != nullptr) {
      Widen(a.history, 0, 1, kHistory, x[j]);
      if (fullRate < kBandCount) DecimateWidened(x[j], n, decimated[j]);
    } else {
      Widen(inputs[k].decimated, kDecimation - 1, kDecimation, n / kDecimation, decimated[j]);
    }
    fullPairs += PackPairs(full + fullPairs, a, x[j] + kHistory, 0, fullRate);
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


#if defined(TAMBORIX_AVX2_KERNELS)
// Whether the full-rate bands are more than the pairs one SSE2 pass keeps in
// registers (kFewPairs). Up to there the pass is bound by the latency of one
// band's chain, which the wider registers lengthen (their conversions take
// longer); beyond it, by the number of operations, which they halve.
bool WiderThanOnePass(const Analysis* analyses, const int* order, int running) {
  int pairs = 0;
  for (int j = 0; j < running; ++j) {
    pairs += (analyses[order[j]].params->state->fullRateBands + 1) / 2;
  }
  return pairs > kFewPairs;
}

// The wider kernels see each analysis as plain pointers into its records.
void RunWide(EngineKernels kernels, Analysis* analyses, const LoudnessInput* inputs,
             const int* order, int running, float* keep, int n) {
  BandChainInput chains[kMaxLoudnessInputs];
  for (int j = 0; j < running; ++j) {
    Analysis& a = analyses[order[j]];
    ChannelState& c = *a.params->state;
    const LoudnessInput& in = inputs[order[j]];
    chains[j] = {in.x,          in.decimated,  a.history, c.bandCoeffs, c.bandState,
                 c.fullRateBands, a.gate,       a.counted, a.magnitudes};
  }
  if (kernels == EngineKernels::kAvx512) {
    RunBandChainsAvx512(chains, running, kDecimatorKernel, keep, n);
  } else {
    RunBandChainsAvx2(chains, running, kDecimatorKernel, keep, n);
  }
}
#endif

}  // namespace

void RunBandPasses(EngineKernels kernels, BandAnalysis* analyses, const LoudnessInput* inputs,
                   const int* order, int running, float* keep, int n) {
#if defined(TAMBORIX_AVX2_KERNELS)
  if (kernels != EngineKernels::kBaseline && WiderThanOnePass(analyses, order, running)) {
    RunWide(kernels, analyses, inputs, order, running, keep, n);
    return;
  }
#else
  (void)kernels;
#endif
  RunBands(analyses, inputs, order, running, keep, n);
}

#endif  // TAMBORIX_SSE2
