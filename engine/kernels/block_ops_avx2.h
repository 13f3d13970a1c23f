// The whole-block operations that have an AVX2 kernel, as a kernel built for
// another instruction set sees them: plain pointers and numbers, no inline
// code shared with the rest of the engine (band_chains.h says why). Below
// them, for the AVX2 kernels' own files alone (built with -mavx2), the lane
// helpers they share.
#ifndef TAMBORIX_ENGINE_KERNELS_BLOCK_OPS_AVX2_H
#define TAMBORIX_ENGINE_KERNELS_BLOCK_OPS_AVX2_H

// Whether every x[i], i = 0..n-1 (n at least 32), is exactly +0.0: the
// answer of the baseline's AllPlusZero (the silence test of
// BlockPath::Listen).
bool AllPlusZeroAvx2(const float* x, int n);

// The block frame's gains on a channel the leveling gain stage copies,
// eight floats a register, as the baseline's block_ops do them: y = gain * x
// (the LFE channel), y = (x * trim) * gain (a held channel), each
// multiplication rounded.
void ScaleIntoAvx2(const float* x, float gain, float* y, int n);
void TrimAndGainIntoAvx2(const float* x, float trim, float gain, float* y, int n);

#if defined(__AVX2__) && !defined(TAMBORIX_NO_SIMD)
#include <immintrin.h>

namespace block_ops_avx2 {

// The block frame's output treatment, (y * trim) * gain, each
// multiplication rounded, the trim first: in each lane, and for one sample.
inline __m256 TrimAndGain(__m256 y, __m256 trim, __m256 gain) {
  return _mm256_mul_ps(_mm256_mul_ps(y, trim), gain);
}
inline float TrimAndGain(float y, float trim, float gain) { return (y * trim) * gain; }

}  // namespace block_ops_avx2
#endif  // __AVX2__ && !TAMBORIX_NO_SIMD

#endif  // TAMBORIX_ENGINE_KERNELS_BLOCK_OPS_AVX2_H
