// Clear form: engine/reference/control/activity.cpp.
// The counts of the activity measure with AVX2: eight samples compared at a
// step where SSE2 compares four, the sign pairs and the turns in one loop.
// The counts are integers, so any order of counting gives them; each lane
// makes the scalar code's comparisons for its sample. For the mirrored sign
// term, -x[n-1-i] < 0 is x[n-1-i] > 0 and -x[n-1-i] > 0 is x[n-1-i] < 0
// for every float (zeros and NaNs fail both sides alike).
//
// Built with -mavx2 (and never with FMA), only for x86-64; in any other
// build this file is empty.
#if defined(__AVX2__) && !defined(TAMBORIX_NO_SIMD)

#include "engine/kernels/activity_counts.h"

#include <immintrin.h>

#include <cstdint>

namespace {

constexpr int kWidth = 8;

struct Lanes {
  __m256i positive = _mm256_setzero_si256();
  __m256i negative = _mm256_setzero_si256();
  __m256i turns = _mm256_setzero_si256();
  __m256i ups = _mm256_setzero_si256();
};

int SumLanes(__m256i v) {
  alignas(32) int32_t lane[kWidth];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lane), v);
  int sum = 0;
  for (int k = 0; k < kWidth; ++k) sum = sum + lane[k];
  return sum;
}

// The eight floats of x in reverse order.
inline __m256 Reversed(const float* x) {
  return _mm256_permutevar8x32_ps(_mm256_loadu_ps(x), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

inline __m256 Less(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }

inline __m256i Count(__m256i count, __m256 mask) {
  return _mm256_sub_epi32(count, _mm256_castps_si256(mask));
}

inline void CountSigns(const float* p, const float* other, bool mirrored, int n, int i,
                       Lanes& lanes) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 a = _mm256_loadu_ps(p + i);
  const __m256 b = mirrored ? Reversed(p + n - kWidth - i) : _mm256_loadu_ps(other + i);
  const __m256 bNegative = mirrored ? Less(zero, b) : Less(b, zero);
  const __m256 bPositive = mirrored ? Less(b, zero) : Less(zero, b);
  lanes.positive = Count(lanes.positive, _mm256_and_ps(Less(zero, a), bNegative));
  lanes.negative = Count(lanes.negative, _mm256_and_ps(Less(a, zero), bPositive));
}

inline void CountTurns(const float* y, int i, Lanes& lanes) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 before = _mm256_loadu_ps(y + i - 1);
  const __m256 here = _mm256_loadu_ps(y + i);
  const __m256 after = _mm256_loadu_ps(y + i + 1);
  const __m256 peak = _mm256_and_ps(Less(before, here), Less(after, here));
  const __m256 trough = _mm256_and_ps(Less(here, before), Less(here, after));
  const __m256 up = _mm256_and_ps(Less(before, zero), Less(zero, here));
  lanes.turns = Count(lanes.turns, _mm256_or_ps(peak, trough));
  lanes.ups = Count(lanes.ups, up);
}

// The turns of y at i..i+3, for the rest of a block.
inline void CountTurns4(const float* y, int i, Lanes& lanes) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 before = _mm_loadu_ps(y + i - 1);
  const __m128 here = _mm_loadu_ps(y + i);
  const __m128 after = _mm_loadu_ps(y + i + 1);
  const __m128 peak = _mm_and_ps(_mm_cmplt_ps(before, here), _mm_cmplt_ps(after, here));
  const __m128 trough = _mm_and_ps(_mm_cmplt_ps(here, before), _mm_cmplt_ps(here, after));
  const __m128 up = _mm_and_ps(_mm_cmplt_ps(before, zero), _mm_cmplt_ps(zero, here));
  // The four lanes count in the low half of the eight; the high half adds 0.
  lanes.turns = Count(lanes.turns, _mm256_set_m128(zero, _mm_or_ps(peak, trough)));
  lanes.ups = Count(lanes.ups, _mm256_set_m128(zero, up));
}

}  // namespace

PackedActivity CountActivityAvx2(const float* p, const float* other, bool mirrored,
                                 const float* y, int n) {
  Lanes lanes;
  int i = 0;  // next sign pair
  int t = 1;  // next turn
  for (; i + kWidth + 2 <= n; i += kWidth, t += kWidth) {
    CountSigns(p, other, mirrored, n, i, lanes);
    CountTurns(y, t, lanes);
  }
  for (; i + kWidth <= n; i += kWidth) CountSigns(p, other, mirrored, n, i, lanes);
  for (; t + kWidth <= n - 1; t += kWidth) CountTurns(y, t, lanes);
  if (t + kWidth / 2 <= n - 1) {
    CountTurns4(y, t, lanes);
    t += kWidth / 2;
  }
  return {i, t, SumLanes(lanes.positive), SumLanes(lanes.negative), SumLanes(lanes.turns),
          SumLanes(lanes.ups)};
}

#endif  // __AVX2__ && !TAMBORIX_NO_SIMD
