// Clear form: engine/reference/stages/leveler_gain.cpp.
// The leveling gain stage's output pass with AVX2, eight floats a register.
// Each lane performs exactly the operation the scalar code does for its
// sample (the same multiplications, each rounded as one IEEE float
// operation, in the same order; no fused operation).
//
// Built with -mavx2 (and never with FMA), only for x86-64; in any other
// build this file is empty.
#if defined(__AVX2__) && !defined(TAMBORIX_NO_SIMD)

#include "engine/kernels/leveler_kernels.h"

#include <immintrin.h>

#include "engine/engine_constants.h"  // constants only, no inline code
#include "engine/kernels/block_ops_avx2.h"  // the AVX2 kernels' lane helpers

namespace {

using block_ops_avx2::TrimAndGain;
constexpr int kLanes = 8;

// out = ((curve * in) * 4) [* trim * outputGain] for one channel, sample i
// alone: the scalar form of the pass, for the samples after the last eight.
inline float LeveledSample(const LeveledRows& r, int c, int i) {
  const float y = r.curve[i] * r.in[c][i] * kOutputFactor;
  return r.folded ? TrimAndGain(y, r.trim[c], r.outputGain) : y;
}

// (The rows' addresses are kept in locals: the stores may alias anything,
// the record of the rows too.)
template <bool kFolded, int kChannels>
void WriteLeveled(const LeveledRows& r, int n) {
  const float* const curve = r.curve;
  float* const curveRow = r.curveRow;
  const float* const in[2] = {r.in[0], r.in[1]};
  float* const out[2] = {r.out[0], r.out[1]};
  const __m256 factor = _mm256_set1_ps(kOutputFactor);
  const __m256 gain = _mm256_set1_ps(r.outputGain);
  __m256 trim[2];
  for (int c = 0; c < kChannels; ++c) trim[c] = _mm256_set1_ps(r.trim[c]);
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    const __m256 g = _mm256_loadu_ps(curve + i);
    _mm256_storeu_ps(curveRow + i, g);
    for (int c = 0; c < kChannels; ++c) {
      __m256 y = _mm256_mul_ps(_mm256_mul_ps(g, _mm256_loadu_ps(in[c] + i)), factor);
      if (kFolded) y = TrimAndGain(y, trim[c], gain);
      _mm256_storeu_ps(out[c] + i, y);
    }
  }
  for (; i < n; ++i) {
    r.curveRow[i] = r.curve[i];
    for (int c = 0; c < kChannels; ++c) r.out[c][i] = LeveledSample(r, c, i);
  }
}

}  // namespace

void WriteLeveledAvx2(const LeveledRows& rows, int n) {
  if (rows.channels == 2) {
    rows.folded ? WriteLeveled<true, 2>(rows, n) : WriteLeveled<false, 2>(rows, n);
  } else {
    rows.folded ? WriteLeveled<true, 1>(rows, n) : WriteLeveled<false, 1>(rows, n);
  }
}

#endif  // __AVX2__ && !TAMBORIX_NO_SIMD
