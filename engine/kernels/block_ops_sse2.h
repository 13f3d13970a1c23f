// Clear form: the whole-block loops of engine/reference/stages/block_peak.cpp,
// first_delay.cpp, second_delay.cpp, normalizer.cpp and
// engine/reference/control/block_frame.cpp.
// The shared whole-block operations (block_ops_scalar.h) with SSE2, four
// floats a register; each finishes on the scalar form's loop and gives
// exactly what it gives:
//  * `if (a > peak) peak = a` over the block keeps the first occurrence of
//    the largest value; every value with that magnitude has the same bits
//    (magnitudes are never -0.0), so the largest lane of a running maximum
//    per lane is that value. maxps(a, m) is `a > m ? a : m`, the same
//    comparison, NaNs included (a NaN never replaces, as in the loop).
//  * the merge `if (a > e) e = a` is maxps(a, e) as well.
//  * a product is one IEEE multiplication in any lane.
#ifndef TAMBORIX_ENGINE_KERNELS_BLOCK_OPS_SSE2_H
#define TAMBORIX_ENGINE_KERNELS_BLOCK_OPS_SSE2_H

#include "engine/kernels/block_ops_scalar.h"
#include "engine/kernels/instruction_set.h"

#if TAMBORIX_SSE2
namespace block_ops_sse2 {

namespace scalar = block_ops_scalar;

inline __m128 Magnitude(__m128 v) {
  return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

// The largest of the four lanes by the same rule, lanes in order.
inline float LargestLane(__m128 m) {
  alignas(16) float lane[4];
  _mm_store_ps(lane, m);
  float peak = lane[0];
  for (int k = 1; k < 4; ++k) {
    if (lane[k] > peak) peak = lane[k];
  }
  return peak;
}

inline float RaisePeak(float peak, const float* x, int n) {
  int i = 0;
  if (n >= 4) {
    __m128 m = _mm_set1_ps(peak);
    for (; i < (n & ~3); i += 4) m = _mm_max_ps(Magnitude(_mm_loadu_ps(x + i)), m);
    peak = LargestLane(m);
  }
  return scalar::RaisePeak(peak, x + i, n - i);
}

inline void WriteMagnitudes(const float* h, float* envelope, int n) {
  int j = 0;
  for (; j < (n & ~3); j += 4) _mm_storeu_ps(envelope + j, Magnitude(_mm_loadu_ps(h + j)));
  scalar::WriteMagnitudes(h + j, envelope + j, n - j);
}

inline void MergeMagnitudes(const float* h, float* envelope, int n) {
  int j = 0;
  for (; j < (n & ~3); j += 4) {
    const __m128 a = Magnitude(_mm_loadu_ps(h + j));
    _mm_storeu_ps(envelope + j, _mm_max_ps(a, _mm_loadu_ps(envelope + j)));
  }
  scalar::MergeMagnitudes(h + j, envelope + j, n - j);
}

inline void Scale(float* x, float gain, int n) {
  int i = 0;
  const __m128 g = _mm_set1_ps(gain);
  for (; i < (n & ~3); i += 4) _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), g));
  scalar::Scale(x + i, gain, n - i);
}

inline void ScaleInto(const float* x, float gain, float* y, int n) {
  int i = 0;
  const __m128 g = _mm_set1_ps(gain);
  for (; i < (n & ~3); i += 4) _mm_storeu_ps(y + i, _mm_mul_ps(g, _mm_loadu_ps(x + i)));
  scalar::ScaleInto(x + i, gain, y + i, n - i);
}

// (y * trim) * gain in each lane.
inline __m128 TrimAndGain(__m128 y, __m128 trim, __m128 gain) {
  return _mm_mul_ps(_mm_mul_ps(y, trim), gain);
}

inline void TrimAndGainInto(const float* x, float trim, float gain, float* y, int n) {
  int i = 0;
  const __m128 t = _mm_set1_ps(trim);
  const __m128 g = _mm_set1_ps(gain);
  for (; i < (n & ~3); i += 4) _mm_storeu_ps(y + i, TrimAndGain(_mm_loadu_ps(x + i), t, g));
  scalar::TrimAndGainInto(x + i, trim, gain, y + i, n - i);
}

inline void Multiply(const float* g, const float* x, float* y, int n) {
  int i = 0;
  for (; i < (n & ~3); i += 4) {
    _mm_storeu_ps(y + i, _mm_mul_ps(_mm_loadu_ps(g + i), _mm_loadu_ps(x + i)));
  }
  scalar::Multiply(g + i, x + i, y + i, n - i);
}

inline bool EqualFrames(const float* a, const float* b, int n) {
  int i = 0;
  const __m128 zero = _mm_setzero_ps();
  for (; i < (n & ~3); i += 4) {
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
    if (_mm_movemask_ps(_mm_cmpneq_ps(d, zero)) != 0) return false;
  }
  return scalar::EqualFrames(a + i, b + i, n - i);
}

// Stops at the first group of 16 that is not zero.
inline bool AllZero(const float* x, int n, bool signs = false) {
  const uint32_t mask = signs ? 0xffffffffu : 0x7fffffffu;
  int i = 0;
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i* p = reinterpret_cast<const __m128i*>(x + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                     _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, m), zero)) != 0xffff) return false;
  }
  return scalar::AllZero(x + i, n - i, signs);
}

// The OR of the bits of x[0..16).
inline __m128i BitsOf16(const float* x) {
  const __m128i* p = reinterpret_cast<const __m128i*>(x);
  return _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                      _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
}

inline bool NoBits(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xffff;
}

// AllZero(x, n, true) with fewer tests. The first 16 floats are tested on
// their own, so that a block with content is found at its first samples;
// the rest are ORed together in stretches of 64 floats before each test,
// and the last stretch shorter than 16 is the block's last 16 floats (an
// overlap that tests some floats twice, which changes no answer).
inline bool AllPlusZero(const float* x, int n) {
  if (n < 16) return scalar::AllPlusZero(x, n);
  if (!NoBits(BitsOf16(x))) return false;
  int i = 16;
  for (; i + 64 <= n; i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(BitsOf16(x + i), BitsOf16(x + i + 16)),
                                     _mm_or_si128(BitsOf16(x + i + 32), BitsOf16(x + i + 48)));
    if (!NoBits(any)) return false;
  }
  __m128i any = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) any = _mm_or_si128(any, BitsOf16(x + i));
  if (i < n) any = _mm_or_si128(any, BitsOf16(x + n - 16));
  return NoBits(any);
}

inline void MergeZero(float* envelope, int count) {
  int j = 0;
  const __m128 zero = _mm_setzero_ps();
  for (; j < (count & ~3); j += 4) {
    _mm_storeu_ps(envelope + j, _mm_max_ps(zero, _mm_loadu_ps(envelope + j)));
  }
  scalar::MergeZero(envelope + j, count - j);
}

inline void Zero(float* x, int count) {
  int j = 0;
  for (; j < (count & ~3); j += 4) _mm_storeu_ps(x + j, _mm_setzero_ps());
  scalar::Zero(x + j, count - j);
}

}  // namespace block_ops_sse2
#endif  // TAMBORIX_SSE2

#endif  // TAMBORIX_ENGINE_KERNELS_BLOCK_OPS_SSE2_H
