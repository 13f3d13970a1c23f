// Clear form: engine/reference/control/activity.cpp.
// Activity measures: how busy a waveform is, as one number. It adds the rate
// of strict local extrema, the rate of upward zero crossings, and a weighted
// count of sample pairs of opposite sign, taken between the two channels of a
// pair, or between a frame and its own time-reversed, negated copy. A high
// value (above 0.575) marks a waveform the normalizer and the loudness
// analysis should not chase.
//
// The three counts are integers, so any order of counting gives them; with
// SSE2 four samples are compared at a time. For the mirrored sign term,
// -x[n-1-i] < 0 is x[n-1-i] > 0 and -x[n-1-i] > 0 is x[n-1-i] < 0 for every
// float (zeros and NaNs fail both sides alike).
#include "engine/control/control.h"
#include "engine/stages/simd.h"

namespace {

struct SignTerm {
  float positive;  // p > 0 and q < 0
  float negative;  // p < 0 and q > 0
};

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

// q[i] = mirrored ? -p[n - 1 - i] : other[i].
SignTerm SignTermOf(const float* p, const float* other, bool mirrored, int n, float w) {
  int positive = 0;
  int negative = 0;
  int i = 0;
#if TAMBORIX_SSE2
  const __m128 zero = _mm_setzero_ps();
  __m128i pos = _mm_setzero_si128();
  __m128i neg = _mm_setzero_si128();
  for (; i < (n & ~3); i += 4) {
    const __m128 a = _mm_loadu_ps(p + i);
    // For the mirror, the signs of q are those of p[n-1-i] exchanged.
    const __m128 b = mirrored ? Reversed(p + n - 4 - i) : _mm_loadu_ps(other + i);
    const __m128 bNegative = mirrored ? _mm_cmpgt_ps(b, zero) : _mm_cmplt_ps(b, zero);
    const __m128 bPositive = mirrored ? _mm_cmplt_ps(b, zero) : _mm_cmpgt_ps(b, zero);
    const __m128 plus = _mm_and_ps(_mm_cmpgt_ps(a, zero), bNegative);
    const __m128 minus = _mm_and_ps(_mm_cmplt_ps(a, zero), bPositive);
    pos = _mm_sub_epi32(pos, _mm_castps_si128(plus));
    neg = _mm_sub_epi32(neg, _mm_castps_si128(minus));
  }
  positive = SumLanes(pos);
  negative = SumLanes(neg);
#endif
  for (; i < n; ++i) {
    const float q = mirrored ? -p[n - 1 - i] : other[i];
    if (p[i] > 0.0f && q < 0.0f) positive = positive + 1;
    if (p[i] < 0.0f && q > 0.0f) negative = negative + 1;
  }
  return {w * static_cast<float>(positive), w * static_cast<float>(negative)};
}

// Strict local extrema and upward zero crossings over i = 1..n-2.
void TurnsAndCrossings(const float* y, int n, int& extrema, int& crossings) {
  extrema = 0;
  crossings = 0;
  int i = 1;
#if TAMBORIX_SSE2
  const __m128 zero = _mm_setzero_ps();
  __m128i turns = _mm_setzero_si128();
  __m128i ups = _mm_setzero_si128();
  for (; i + 4 <= n - 1; i += 4) {
    const __m128 before = _mm_loadu_ps(y + i - 1);
    const __m128 here = _mm_loadu_ps(y + i);
    const __m128 after = _mm_loadu_ps(y + i + 1);
    const __m128 peak = _mm_and_ps(_mm_cmplt_ps(before, here), _mm_cmplt_ps(after, here));
    const __m128 trough = _mm_and_ps(_mm_cmpgt_ps(before, here), _mm_cmpgt_ps(after, here));
    const __m128 up = _mm_and_ps(_mm_cmplt_ps(before, zero), _mm_cmpgt_ps(here, zero));
    turns = _mm_sub_epi32(turns, _mm_castps_si128(_mm_or_ps(peak, trough)));
    ups = _mm_sub_epi32(ups, _mm_castps_si128(up));
  }
  extrema = SumLanes(turns);
  crossings = SumLanes(ups);
#endif
  for (; i <= n - 2; ++i) {
    if ((y[i - 1] < y[i] && y[i + 1] < y[i]) || (y[i - 1] > y[i] && y[i + 1] > y[i])) {
      extrema = extrema + 1;
    }
    if (y[i - 1] < 0.0f && y[i] > 0.0f) crossings = crossings + 1;
  }
}

// Sums the three terms in their order (extrema, crossings, negative and
// positive sign splits) in double and stores the results.
void StoreMeasure(ChannelBank& k, SignTerm sign, const float* y, int n) {
  k.signSplitPositive = sign.positive;
  k.signSplitNegative = sign.negative;
  int extrema = 0;
  int crossings = 0;
  TurnsAndCrossings(y, n, extrema, crossings);
  const double extremaRate = static_cast<double>(extrema) / n;
  const double crossingRate = static_cast<double>(crossings) / n;
  k.activityMeasure = static_cast<float>(extremaRate + crossingRate + sign.negative + sign.positive);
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
  const ChannelState& e0 = *Params(s, kE0).state;
  const int n = e0.passLength;
  StoreMeasure(*s.channelBank, SignTermOf(x, nullptr, true, n, e0.signWeight), x, n);
}

void MeasurePairActivity(EngineState& s, const float* a, const float* b, float levelA,
                         float levelB) {
  const ChannelState& e0 = *Params(s, kE0).state;
  const int n = e0.passLength;
  const bool equal = EqualFrames(a, b, n);
  const SignTerm sign = SignTermOf(a, b, equal, n, e0.signWeight);
  StoreMeasure(*s.channelBank, sign, levelB < levelA ? a : b, n);
}
