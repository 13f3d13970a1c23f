// Whole-block operations that several stages share: the block peak, the
// magnitude envelope written or merged, scaling by a gain. Each has an SSE2
// path and a scalar path with the same results, and each gives exactly what
// the element-by-element loop it replaces gives:
//  * `if (a > peak) peak = a` over the block keeps the first occurrence of
//    the largest value; every value with that magnitude has the same bits
//    (magnitudes are never -0.0), so the largest lane of a running maximum
//    per lane is that value. maxps(a, m) is `a > m ? a : m`, the same
//    comparison, NaNs included (a NaN never replaces, as in the loop).
//  * the merge `if (a > e) e = a` is maxps(a, e) as well.
//  * a product is one IEEE multiplication in any lane.
#ifndef TAMBORIX_ENGINE_STAGES_BLOCK_OPS_H
#define TAMBORIX_ENGINE_STAGES_BLOCK_OPS_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/stages/simd.h"

namespace block_ops {

#if TAMBORIX_SSE2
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
#endif

// peak after `if (|x[i]| > peak) peak = |x[i]|` for i = 0..n-1.
inline float RaisePeak(float peak, const float* x, int n) {
  int i = 0;
#if TAMBORIX_SSE2
  if (n >= 4) {
    __m128 m = _mm_set1_ps(peak);
    for (; i < (n & ~3); i += 4) m = _mm_max_ps(Magnitude(_mm_loadu_ps(x + i)), m);
    peak = LargestLane(m);
  }
#endif
  for (; i < n; ++i) {
    const float a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

// envelope[j] = |h[j]| for j = 0..n-1.
inline void WriteMagnitudes(const float* h, float* envelope, int n) {
  int j = 0;
#if TAMBORIX_SSE2
  for (; j < (n & ~3); j += 4) _mm_storeu_ps(envelope + j, Magnitude(_mm_loadu_ps(h + j)));
#endif
  for (; j < n; ++j) envelope[j] = std::fabs(h[j]);
}

// envelope[j] = |h[j]| where that is greater, j = 0..n-1.
inline void MergeMagnitudes(const float* h, float* envelope, int n) {
  int j = 0;
#if TAMBORIX_SSE2
  for (; j < (n & ~3); j += 4) {
    const __m128 a = Magnitude(_mm_loadu_ps(h + j));
    _mm_storeu_ps(envelope + j, _mm_max_ps(a, _mm_loadu_ps(envelope + j)));
  }
#endif
  for (; j < n; ++j) {
    const float a = std::fabs(h[j]);
    if (a > envelope[j]) envelope[j] = a;
  }
}

// x[i] = x[i] * gain for i = 0..n-1.
inline void Scale(float* x, float gain, int n) {
  int i = 0;
#if TAMBORIX_SSE2
  const __m128 g = _mm_set1_ps(gain);
  for (; i < (n & ~3); i += 4) _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), g));
#endif
  for (; i < n; ++i) x[i] = x[i] * gain;
}

// y[i] = gain * x[i] for i = 0..n-1.
inline void ScaleInto(const float* x, float gain, float* y, int n) {
  int i = 0;
#if TAMBORIX_SSE2
  const __m128 g = _mm_set1_ps(gain);
  for (; i < (n & ~3); i += 4) _mm_storeu_ps(y + i, _mm_mul_ps(g, _mm_loadu_ps(x + i)));
#endif
  for (; i < n; ++i) y[i] = gain * x[i];
}

// x[i] = (x[i] * first) * second: two scalings, each rounded, in one pass.
inline void ScaleTwice(float* x, float first, float second, int n) {
  int i = 0;
#if TAMBORIX_SSE2
  const __m128 a = _mm_set1_ps(first);
  const __m128 b = _mm_set1_ps(second);
  for (; i < (n & ~3); i += 4) {
    _mm_storeu_ps(x + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x + i), a), b));
  }
#endif
  for (; i < n; ++i) x[i] = (x[i] * first) * second;
}

// y[i] = (x[i] * first) * second, x and y apart.
inline void ScaleTwiceInto(const float* x, float first, float second, float* y, int n) {
  int i = 0;
#if TAMBORIX_SSE2
  const __m128 a = _mm_set1_ps(first);
  const __m128 b = _mm_set1_ps(second);
  for (; i < (n & ~3); i += 4) {
    _mm_storeu_ps(y + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x + i), a), b));
  }
#endif
  for (; i < n; ++i) y[i] = (x[i] * first) * second;
}

// y[i] = g[i] * x[i] for i = 0..n-1.
inline void Multiply(const float* g, const float* x, float* y, int n) {
  int i = 0;
#if TAMBORIX_SSE2
  for (; i < (n & ~3); i += 4) {
    _mm_storeu_ps(y + i, _mm_mul_ps(_mm_loadu_ps(g + i), _mm_loadu_ps(x + i)));
  }
#endif
  for (; i < n; ++i) y[i] = g[i] * x[i];
}

// Whether every x[i] is +0.0 or -0.0 (`signs` false), or exactly +0.0
// (`signs` true). Stops at the first group of 16 that is not.
inline bool AllZero(const float* x, int n, bool signs = false) {
  const uint32_t mask = signs ? 0xffffffffu : 0x7fffffffu;
  int i = 0;
#if TAMBORIX_SSE2
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i* p = reinterpret_cast<const __m128i*>(x + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                     _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, m), zero)) != 0xffff) return false;
  }
#endif
  for (; i < n; ++i) {
    uint32_t b;
    std::memcpy(&b, x + i, sizeof b);
    if ((b & mask) != 0) return false;
  }
  return true;
}

#if TAMBORIX_SSE2
// The OR of the bits of x[0..16).
inline __m128i BitsOf16(const float* x) {
  const __m128i* p = reinterpret_cast<const __m128i*>(x);
  return _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                      _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
}

inline bool NoBits(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xffff;
}
#endif

// Whether every x[i] is exactly +0.0 (no bit set), i = 0..n-1: AllZero(x, n,
// true) with fewer tests. The first 16 floats are tested on their own, so
// that a block with content is found at its first samples; the rest are
// ORed together in stretches of 64 floats before each test, and the last
// stretch shorter than 16 is the block's last 16 floats (an overlap that
// tests some floats twice, which changes no answer).
inline bool AllPlusZero(const float* x, int n) {
  int i = 0;
#if TAMBORIX_SSE2
  if (n >= 16) {
    if (!NoBits(BitsOf16(x))) return false;
    for (i = 16; i + 64 <= n; i += 64) {
      const __m128i any = _mm_or_si128(_mm_or_si128(BitsOf16(x + i), BitsOf16(x + i + 16)),
                                       _mm_or_si128(BitsOf16(x + i + 32), BitsOf16(x + i + 48)));
      if (!NoBits(any)) return false;
    }
    __m128i any = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) any = _mm_or_si128(any, BitsOf16(x + i));
    if (i < n) any = _mm_or_si128(any, BitsOf16(x + n - 16));
    return NoBits(any);
  }
#endif
  for (; i < n; ++i) {
    uint32_t b;
    std::memcpy(&b, x + i, sizeof b);
    if (b != 0) return false;
  }
  return true;
}

// What a delay stage does with the magnitudes of the delayed signal.
enum class Envelope { kNone, kWrite, kMerge };

// envelope[j] = |h[j]| where that is greater, for a block h of +0.0 or -0.0:
// envelope[j] = 0 where 0 is greater.
inline void MergeZero(float* envelope, int count) {
  int j = 0;
#if TAMBORIX_SSE2
  const __m128 zero = _mm_setzero_ps();
  for (; j < (count & ~3); j += 4) {
    _mm_storeu_ps(envelope + j, _mm_max_ps(zero, _mm_loadu_ps(envelope + j)));
  }
#endif
  for (; j < count; ++j) {
    if (0.0f > envelope[j]) envelope[j] = 0.0f;
  }
}

// x[0..count) = +0.0.
inline void Zero(float* x, int count) {
  int j = 0;
#if TAMBORIX_SSE2
  for (; j < (count & ~3); j += 4) _mm_storeu_ps(x + j, _mm_setzero_ps());
#endif
  for (; j < count; ++j) x[j] = 0.0f;
}

// to[0..count) = from[0..count), the ranges apart.
inline void Copy(const float* from, float* to, int count) {
  int j = 0;
#if TAMBORIX_SSE2
  for (; j < (count & ~3); j += 4) _mm_storeu_ps(to + j, _mm_loadu_ps(from + j));
#endif
  for (; j < count; ++j) to[j] = from[j];
}

}  // namespace block_ops

#endif  // TAMBORIX_ENGINE_STAGES_BLOCK_OPS_H
