// Clear form: engine/reference/control/level_block.cpp (the silence test),
// engine/reference/control/block_frame.cpp (the gains).
// The whole-block operations with AVX2 (block_ops_avx2.h), eight floats a
// register.
//
// The silence test: the bits of 32 bytes to a load and one vptest
// for a stretch of 128 floats, where SSE2 takes 16 bytes and tests every 64.
// The first 32 floats are tested on their own, so that a block with content
// is found at its first samples; the last stretch shorter than 32 is the
// block's last 32 floats, an overlap that tests some floats twice and
// changes no answer. The copies: each lane's multiplications are the scalar
// ones, each rounded, in the same order.
//
// Built with -mavx2 (and never with FMA), only for x86-64; in any other
// build this file is empty.
#if defined(__AVX2__) && !defined(TAMBORIX_NO_SIMD)

#include "engine/kernels/block_ops_avx2.h"

#include <immintrin.h>

namespace {

using block_ops_avx2::TrimAndGain;
constexpr int kLanes = 8;
constexpr int kGroup = 32;     // floats tested on their own, and the last stretch
constexpr int kStretch = 128;  // floats ORed before one test

// The OR of the bits of x[0..32).
inline __m256i BitsOf32(const float* x) {
  const __m256i* p = reinterpret_cast<const __m256i*>(x);
  return _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1)),
                         _mm256_or_si256(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3)));
}

inline bool NoBits(__m256i v) { return _mm256_testz_si256(v, v) != 0; }

}  // namespace

bool AllPlusZeroAvx2(const float* x, int n) {
  if (!NoBits(BitsOf32(x))) return false;
  int i = kGroup;
  for (; i + kStretch <= n; i += kStretch) {
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(BitsOf32(x + i), BitsOf32(x + i + kGroup)),
                        _mm256_or_si256(BitsOf32(x + i + 2 * kGroup), BitsOf32(x + i + 3 * kGroup)));
    if (!NoBits(any)) return false;
  }
  __m256i any = _mm256_setzero_si256();
  for (; i + kGroup <= n; i += kGroup) any = _mm256_or_si256(any, BitsOf32(x + i));
  if (i < n) any = _mm256_or_si256(any, BitsOf32(x + n - kGroup));
  return NoBits(any);
}

void ScaleIntoAvx2(const float* x, float gain, float* y, int n) {
  const __m256 g = _mm256_set1_ps(gain);
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    _mm256_storeu_ps(y + i, _mm256_mul_ps(g, _mm256_loadu_ps(x + i)));
  }
  for (; i < n; ++i) y[i] = gain * x[i];
}

void TrimAndGainIntoAvx2(const float* x, float trim, float gain, float* y, int n) {
  const __m256 t = _mm256_set1_ps(trim);
  const __m256 g = _mm256_set1_ps(gain);
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    _mm256_storeu_ps(y + i, TrimAndGain(_mm256_loadu_ps(x + i), t, g));
  }
  for (; i < n; ++i) y[i] = TrimAndGain(x[i], trim, gain);
}

#endif  // __AVX2__ && !TAMBORIX_NO_SIMD
