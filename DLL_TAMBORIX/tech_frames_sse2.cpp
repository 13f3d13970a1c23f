// The packed part of the frame transposes with SSE2 (tech_frames_packed.h):
// four frames at a time, plain copies that give exactly the floats of the
// sample-by-sample loops of tech_frames.cpp.
#include "DLL_TAMBORIX/tech_frames_packed.h"

#if TAMBORIX_TECH_FRAMES_SSE2
#include <emmintrin.h>

namespace {

// The check of the SSE2 loops, two operations a vector: the largest upper
// half of the samples' magnitude bits (their sign and lower halves masked
// out), compared at the end with that of 2^20. Every sample below 2^20 has a
// smaller upper half; 2^20 itself, larger values, infinities and NaN do not,
// and send the part to the sample-by-sample path.
inline __m128i Largest(__m128i largest, __m128 v) {
  const __m128i upper = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7FFF0000));
  return _mm_max_epi16(largest, upper);
}

inline bool BelowBound(__m128i largest) {
  const __m128i boundUpper = _mm_set1_epi16(0x4980);  // 2^20 is 0x49800000
  return _mm_movemask_epi8(_mm_cmplt_epi16(largest, boundUpper)) == 0xFFFF;
}

// Plain copies of four frames at a time of 2, 6 (4 + 2) or 8 (4 + 4)
// channels. Each returns the number of frames moved, or 0 when a sample of
// 2^20 or more in magnitude (or not a number) was among them.
// (Each keeps the rows' addresses in locals: its stores may alias anything.)
uint32_t DeinterleaveStereo(const float* x, uint32_t count, float* const rows[], uint32_t at) {
  float* const row[] = {rows[0] + at, rows[1] + at};
  __m128i largest = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, x += 8) {
    const __m128 a = _mm_loadu_ps(x);      // L0 R0 L1 R1
    const __m128 b = _mm_loadu_ps(x + 4);  // L2 R2 L3 R3
    largest = Largest(Largest(largest, a), b);
    _mm_storeu_ps(row[0] + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(row[1] + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  return BelowBound(largest) ? i : 0;
}

uint32_t Deinterleave51(const float* x, uint32_t count, float* const rows[], uint32_t at) {
  float* const row[] = {rows[0] + at, rows[1] + at, rows[2] + at,
                        rows[3] + at, rows[4] + at, rows[5] + at};
  __m128i largest = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, x += 24) {
    const __m128 v0 = _mm_loadu_ps(x);       // f0: 0 1 2 3
    const __m128 v1 = _mm_loadu_ps(x + 4);   // f0: 4 5, f1: 0 1
    const __m128 v2 = _mm_loadu_ps(x + 8);   // f1: 2 3 4 5
    const __m128 v3 = _mm_loadu_ps(x + 12);  // f2: 0 1 2 3
    const __m128 v4 = _mm_loadu_ps(x + 16);  // f2: 4 5, f3: 0 1
    const __m128 v5 = _mm_loadu_ps(x + 20);  // f3: 2 3 4 5
    largest = Largest(Largest(Largest(largest, v0), v1), v2);
    largest = Largest(Largest(Largest(largest, v3), v4), v5);
    __m128 c0 = v0;
    __m128 c1 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 0, 3, 2));  // f1: 0 1 2 3
    __m128 c2 = v3;
    __m128 c3 = _mm_shuffle_ps(v4, v5, _MM_SHUFFLE(1, 0, 3, 2));  // f3: 0 1 2 3
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    const __m128 e01 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(3, 2, 1, 0));  // f0: 4 5, f1: 4 5
    const __m128 e23 = _mm_shuffle_ps(v4, v5, _MM_SHUFFLE(3, 2, 1, 0));  // f2: 4 5, f3: 4 5
    _mm_storeu_ps(row[0] + i, c0);
    _mm_storeu_ps(row[1] + i, c1);
    _mm_storeu_ps(row[2] + i, c2);
    _mm_storeu_ps(row[3] + i, c3);
    _mm_storeu_ps(row[4] + i, _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(row[5] + i, _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  return BelowBound(largest) ? i : 0;
}

uint32_t Deinterleave71(const float* x, uint32_t count, float* const rows[], uint32_t at) {
  float* const row[] = {rows[0] + at, rows[1] + at, rows[2] + at, rows[3] + at,
                        rows[4] + at, rows[5] + at, rows[6] + at, rows[7] + at};
  __m128i largest = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, x += 32) {
    __m128 lo0 = _mm_loadu_ps(x), hi0 = _mm_loadu_ps(x + 4);
    __m128 lo1 = _mm_loadu_ps(x + 8), hi1 = _mm_loadu_ps(x + 12);
    __m128 lo2 = _mm_loadu_ps(x + 16), hi2 = _mm_loadu_ps(x + 20);
    __m128 lo3 = _mm_loadu_ps(x + 24), hi3 = _mm_loadu_ps(x + 28);
    largest = Largest(Largest(Largest(Largest(largest, lo0), hi0), lo1), hi1);
    largest = Largest(Largest(Largest(Largest(largest, lo2), hi2), lo3), hi3);
    _MM_TRANSPOSE4_PS(lo0, lo1, lo2, lo3);
    _MM_TRANSPOSE4_PS(hi0, hi1, hi2, hi3);
    _mm_storeu_ps(row[0] + i, lo0);
    _mm_storeu_ps(row[1] + i, lo1);
    _mm_storeu_ps(row[2] + i, lo2);
    _mm_storeu_ps(row[3] + i, lo3);
    _mm_storeu_ps(row[4] + i, hi0);
    _mm_storeu_ps(row[5] + i, hi1);
    _mm_storeu_ps(row[6] + i, hi2);
    _mm_storeu_ps(row[7] + i, hi3);
  }
  return BelowBound(largest) ? i : 0;
}

uint32_t InterleaveStereo(const float* const rows[], uint32_t at, uint32_t count, float* y) {
  const float* const row[] = {rows[0] + at, rows[1] + at};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, y += 8) {
    const __m128 l = _mm_loadu_ps(row[0] + i);
    const __m128 r = _mm_loadu_ps(row[1] + i);
    _mm_storeu_ps(y, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(y + 4, _mm_unpackhi_ps(l, r));
  }
  return i;
}

uint32_t Interleave51(const float* const rows[], uint32_t at, uint32_t count, float* y) {
  const float* const row[] = {rows[0] + at, rows[1] + at, rows[2] + at,
                              rows[3] + at, rows[4] + at, rows[5] + at};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, y += 24) {
    __m128 f0 = _mm_loadu_ps(row[0] + i);
    __m128 f1 = _mm_loadu_ps(row[1] + i);
    __m128 f2 = _mm_loadu_ps(row[2] + i);
    __m128 f3 = _mm_loadu_ps(row[3] + i);
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);  // frame k: positions 0 1 2 3
    const __m128 p4 = _mm_loadu_ps(row[4] + i);
    const __m128 p5 = _mm_loadu_ps(row[5] + i);
    const __m128 e01 = _mm_unpacklo_ps(p4, p5);  // f0: 4 5, f1: 4 5
    const __m128 e23 = _mm_unpackhi_ps(p4, p5);  // f2: 4 5, f3: 4 5
    _mm_storeu_ps(y, f0);
    _mm_storeu_ps(y + 4, _mm_shuffle_ps(e01, f1, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(y + 8, _mm_shuffle_ps(f1, e01, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(y + 12, f2);
    _mm_storeu_ps(y + 16, _mm_shuffle_ps(e23, f3, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(y + 20, _mm_shuffle_ps(f3, e23, _MM_SHUFFLE(3, 2, 3, 2)));
  }
  return i;
}

uint32_t Interleave71(const float* const rows[], uint32_t at, uint32_t count, float* y) {
  const float* const row[] = {rows[0] + at, rows[1] + at, rows[2] + at, rows[3] + at,
                              rows[4] + at, rows[5] + at, rows[6] + at, rows[7] + at};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, y += 32) {
    __m128 lo0 = _mm_loadu_ps(row[0] + i), lo1 = _mm_loadu_ps(row[1] + i);
    __m128 lo2 = _mm_loadu_ps(row[2] + i), lo3 = _mm_loadu_ps(row[3] + i);
    __m128 hi0 = _mm_loadu_ps(row[4] + i), hi1 = _mm_loadu_ps(row[5] + i);
    __m128 hi2 = _mm_loadu_ps(row[6] + i), hi3 = _mm_loadu_ps(row[7] + i);
    _MM_TRANSPOSE4_PS(lo0, lo1, lo2, lo3);
    _MM_TRANSPOSE4_PS(hi0, hi1, hi2, hi3);
    _mm_storeu_ps(y, lo0);
    _mm_storeu_ps(y + 4, hi0);
    _mm_storeu_ps(y + 8, lo1);
    _mm_storeu_ps(y + 12, hi1);
    _mm_storeu_ps(y + 16, lo2);
    _mm_storeu_ps(y + 20, hi2);
    _mm_storeu_ps(y + 24, lo3);
    _mm_storeu_ps(y + 28, hi3);
  }
  return i;
}
}  // namespace

uint32_t DeinterleavePacked(const float* x, uint32_t count, uint32_t channels, float* const rows[],
                            uint32_t at) {
  if (channels == 2) return DeinterleaveStereo(x, count, rows, at);
  if (channels == 6) return Deinterleave51(x, count, rows, at);
  if (channels == 8) return Deinterleave71(x, count, rows, at);
  return 0;
}

uint32_t InterleavePacked(const float* const rows[], uint32_t at, uint32_t count,
                          uint32_t channels, float* y) {
  if (channels == 2) return InterleaveStereo(rows, at, count, y);
  if (channels == 6) return Interleave51(rows, at, count, y);
  if (channels == 8) return Interleave71(rows, at, count, y);
  return 0;
}
#endif  // TAMBORIX_TECH_FRAMES_SSE2
