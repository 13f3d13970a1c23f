// Clear form: engine/reference/control/activity.cpp.
// The counts of the activity measure (activity_counts.h: PackedActivity)
// with SSE2, four samples compared at a time: the sign pairs of p against q
// and the turns and upward crossings of y, counted in one loop while both
// have four samples left (sign pairs at i..i+3, turns at i+1..i+4), each
// then on its own. For the mirrored sign term, -x[n-1-i] < 0 is x[n-1-i] > 0
// and -x[n-1-i] > 0 is x[n-1-i] < 0 for every float (zeros and NaNs fail
// both sides alike).
#ifndef TAMBORIX_ENGINE_KERNELS_ACTIVITY_COUNTS_SSE2_H
#define TAMBORIX_ENGINE_KERNELS_ACTIVITY_COUNTS_SSE2_H

#include <cstdint>

#include "engine/kernels/activity_counts.h"
#include "engine/kernels/instruction_set.h"

#if TAMBORIX_SSE2
namespace activity_counts_sse2 {

inline int SumLanes(__m128i v) {
  alignas(16) int32_t lane[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
  return lane[0] + lane[1] + lane[2] + lane[3];
}

// The four floats of x in reverse order.
inline __m128 Reversed(const float* x) {
  const __m128 v = _mm_loadu_ps(x);
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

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

inline PackedActivity CountActivity(const float* p, const float* other, bool mirrored,
                                    const float* y, int n) {
  CountLanes lanes;
  int i = 0;  // next sign pair
  int t = 1;  // next turn
  for (; i + 6 <= n; i += 4, t += 4) {
    CountSigns(p, other, mirrored, n, i, lanes);
    CountTurns(y, t, lanes);
  }
  for (; i < (n & ~3); i += 4) CountSigns(p, other, mirrored, n, i, lanes);
  for (; t + 4 <= n - 1; t += 4) CountTurns(y, t, lanes);
  return {i, t, SumLanes(lanes.positive), SumLanes(lanes.negative), SumLanes(lanes.turns),
          SumLanes(lanes.ups)};
}

}  // namespace activity_counts_sse2
#endif  // TAMBORIX_SSE2

#endif  // TAMBORIX_ENGINE_KERNELS_ACTIVITY_COUNTS_SSE2_H
