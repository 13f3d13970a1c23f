// Clear form: engine/reference/control/activity.cpp.
// Activity measures: how busy a waveform is, as one number. It adds the rate
// of strict local extrema, the rate of upward zero crossings, and a weighted
// count of sample pairs of opposite sign, taken between the two channels of a
// pair, or between a frame and its own time-reversed, negated copy. A high
// value (above 0.575) marks a waveform the normalizer and the loudness
// analysis should not chase.
//
// The three counts are integers, so any order of counting gives them; with
// SSE2 four samples are compared at a time, and the sign pairs and the turns
// are counted in one loop (CountActivity). For the mirrored sign term,
// -x[n-1-i] < 0 is x[n-1-i] > 0 and -x[n-1-i] > 0 is x[n-1-i] < 0 for every
// float (zeros and NaNs fail both sides alike).
#include "engine/control/activity.h"
#include "engine/control/control.h"
#include "engine/kernels/activity_counts.h"
#include "engine/stages/simd.h"

namespace {

#if TAMBORIX_SSE2
int SumLanes(__m128i v) {
  alignas(16) int32_t lane[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
  return lane[0] + lane[1] + lane[2] + lane[3];
}

// The four floats of x in reverse order.
inline __m128 Reversed(const float* x) {
  const __m128 v = _mm_loadu_ps(x);
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}
#endif

// The four integer counts of a measure.
struct ActivityCounts {
  int positive = 0;  // sign pairs p > 0 and q < 0
  int negative = 0;  // sign pairs p < 0 and q > 0
  int extrema = 0;   // strict local extrema of y
  int crossings = 0; // upward zero crossings of y
};

#if TAMBORIX_SSE2
// Lane counters of the packed loops.
struct CountLanes {
  __m128i positive = _mm_setzero_si128();
  __m128i negative = _mm_setzero_si128();
  __m128i turns = _mm_setzero_si128();
  __m128i ups = _mm_setzero_si128();
};

// The sign pairs of p[i..i+3], q[i] = mirrored ? -p[n - 1 - i] : other[i].
inline void CountSigns(const float* p, const float* other, bool mirrored, int n, int i,
                       CountLanes& lanes) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 a = _mm_loadu_ps(p + i);
  // For the mirror, the signs of q are those of p[n-1-i] exchanged.
  const __m128 b = mirrored ? Reversed(p + n - 4 - i) : _mm_loadu_ps(other + i);
  const __m128 bNegative = mirrored ? _mm_cmpgt_ps(b, zero) : _mm_cmplt_ps(b, zero);
  const __m128 bPositive = mirrored ? _mm_cmplt_ps(b, zero) : _mm_cmpgt_ps(b, zero);
  const __m128 plus = _mm_and_ps(_mm_cmpgt_ps(a, zero), bNegative);
  const __m128 minus = _mm_and_ps(_mm_cmplt_ps(a, zero), bPositive);
  lanes.positive = _mm_sub_epi32(lanes.positive, _mm_castps_si128(plus));
  lanes.negative = _mm_sub_epi32(lanes.negative, _mm_castps_si128(minus));
}

// The turns and upward crossings of y at i..i+3.
inline void CountTurns(const float* y, int i, CountLanes& lanes) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 before = _mm_loadu_ps(y + i - 1);
  const __m128 here = _mm_loadu_ps(y + i);
  const __m128 after = _mm_loadu_ps(y + i + 1);
  const __m128 peak = _mm_and_ps(_mm_cmplt_ps(before, here), _mm_cmplt_ps(after, here));
  const __m128 trough = _mm_and_ps(_mm_cmpgt_ps(before, here), _mm_cmpgt_ps(after, here));
  const __m128 up = _mm_and_ps(_mm_cmplt_ps(before, zero), _mm_cmpgt_ps(here, zero));
  lanes.turns = _mm_sub_epi32(lanes.turns, _mm_castps_si128(_mm_or_ps(peak, trough)));
  lanes.ups = _mm_sub_epi32(lanes.ups, _mm_castps_si128(up));
}
#endif

// The counts from sign pair i and turn t on, one sample at a time.
ActivityCounts Finish(ActivityCounts counts, const float* p, const float* other, bool mirrored,
                      const float* y, int n, int i, int t) {
  for (; i < n; ++i) {
    const float q = mirrored ? -p[n - 1 - i] : other[i];
    if (p[i] > 0.0f && q < 0.0f) counts.positive = counts.positive + 1;
    if (p[i] < 0.0f && q > 0.0f) counts.negative = counts.negative + 1;
  }
  for (; t <= n - 2; ++t) {
    if ((y[t - 1] < y[t] && y[t + 1] < y[t]) || (y[t - 1] > y[t] && y[t + 1] > y[t])) {
      counts.extrema = counts.extrema + 1;
    }
    if (y[t - 1] < 0.0f && y[t] > 0.0f) counts.crossings = counts.crossings + 1;
  }
  return counts;
}

// The sign pairs of p against q (q[i] = mirrored ? -p[n - 1 - i] :
// other[i]) over i = 0..n-1, and the strict local extrema and upward zero
// crossings of y over i = 1..n-2. With SSE2 the two counts share one loop
// (sign pairs at i..i+3, turns at i+1..i+4) while both have four samples
// left, so that neither is a pass of its own; each loop then finishes its
// own range. The AVX2 kernel does the same eight samples at a time.
ActivityCounts CountActivity(EngineKernels kernels, const float* p, const float* other,
                             bool mirrored, const float* y, int n) {
  ActivityCounts counts;
  int i = 0;  // next sign pair
  int t = 1;  // next turn
#if defined(TAMBORIX_AVX2_KERNELS)
  if (EngineKernelsUseAvx2(kernels)) {
    const PackedActivity packed = CountActivityAvx2(p, other, mirrored, y, n);
    counts = {packed.positive, packed.negative, packed.extrema, packed.crossings};
    return Finish(counts, p, other, mirrored, y, n, packed.signsDone, packed.turnsDone);
  }
#else
  (void)kernels;
#endif
#if TAMBORIX_SSE2
  CountLanes lanes;
  for (; i + 6 <= n; i += 4, t += 4) {
    CountSigns(p, other, mirrored, n, i, lanes);
    CountTurns(y, t, lanes);
  }
  for (; i < (n & ~3); i += 4) CountSigns(p, other, mirrored, n, i, lanes);
  for (; t + 4 <= n - 1; t += 4) CountTurns(y, t, lanes);
  counts.positive = SumLanes(lanes.positive);
  counts.negative = SumLanes(lanes.negative);
  counts.extrema = SumLanes(lanes.turns);
  counts.crossings = SumLanes(lanes.ups);
#endif
  return Finish(counts, p, other, mirrored, y, n, i, t);
}

// Weighs the sign pairs, sums the three terms in their order (extrema,
// crossings, negative and positive sign splits) in double and stores the
// results.
void StoreMeasure(ChannelBank& k, const ActivityCounts& counts, float w, int n) {
  const float positive = w * static_cast<float>(counts.positive);
  const float negative = w * static_cast<float>(counts.negative);
  k.signSplitPositive = positive;
  k.signSplitNegative = negative;
  const double extremaRate = static_cast<double>(counts.extrema) / n;
  const double crossingRate = static_cast<double>(counts.crossings) / n;
  k.activityMeasure = static_cast<float>(extremaRate + crossingRate + negative + positive);
}

// Whether a[i] - b[i] is exactly 0 for every i.
bool EqualFrames(const float* a, const float* b, int n) {
  int i = 0;
#if TAMBORIX_SSE2
  const __m128 zero = _mm_setzero_ps();
  for (; i < (n & ~3); i += 4) {
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
    if (_mm_movemask_ps(_mm_cmpneq_ps(d, zero)) != 0) return false;
  }
#endif
  for (; i < n; ++i) {
    if (!(a[i] - b[i] == 0.0f)) return false;
  }
  return true;
}

}  // namespace

void MeasureChannelActivity(EngineState& s, const float* x) {
  MeasureChannelActivityOn(EngineKernels::kBaseline, s, x);
}

void MeasurePairActivity(EngineState& s, const float* a, const float* b, float levelA,
                         float levelB) {
  MeasurePairActivityOn(EngineKernels::kBaseline, s, a, b, levelA, levelB);
}

void MeasureChannelActivityOn(EngineKernels kernels, EngineState& s, const float* x) {
  const ChannelState& e0 = *Params(s, kE0).state;
  const int n = e0.passLength;
  StoreMeasure(*s.channelBank, CountActivity(kernels, x, nullptr, true, x, n), e0.signWeight, n);
}

void MeasurePairActivityOn(EngineKernels kernels, EngineState& s, const float* a, const float* b,
                           float levelA, float levelB) {
  const ChannelState& e0 = *Params(s, kE0).state;
  const int n = e0.passLength;
  const bool equal = EqualFrames(a, b, n);
  const ActivityCounts counts = CountActivity(kernels, a, b, equal, levelB < levelA ? a : b, n);
  StoreMeasure(*s.channelBank, counts, e0.signWeight, n);
}
