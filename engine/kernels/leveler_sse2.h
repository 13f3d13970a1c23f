// Clear form: engine/reference/stages/leveler_gain.cpp.
// The leveling gain stage's output pass (leveler_kernels.h: LeveledRows)
// with SSE2, four floats a register, and the scalar form after the last
// four: in each lane the same multiplications, each rounded, in order.
#ifndef TAMBORIX_ENGINE_KERNELS_LEVELER_SSE2_H
#define TAMBORIX_ENGINE_KERNELS_LEVELER_SSE2_H

#include "engine/engine_constants.h"
#include "engine/kernels/block_ops_sse2.h"
#include "engine/kernels/instruction_set.h"
#include "engine/kernels/leveler_kernels.h"
#include "engine/kernels/leveler_scalar.h"

#if TAMBORIX_SSE2
namespace leveler_sse2 {

// (The rows' addresses are kept in locals: the stores may alias anything,
// the record of the rows too.)
template <bool kFolded, int kChannels>
inline void WriteLeveledRows(const LeveledRows& r, int n) {
  const float* const curve = r.curve;
  float* const curveRow = r.curveRow;
  const float* const in[2] = {r.in[0], r.in[1]};
  float* const out[2] = {r.out[0], r.out[1]};
  const __m128 factor = _mm_set1_ps(kOutputFactor);
  const __m128 gains = _mm_set1_ps(r.outputGain);
  __m128 trims[2];
  for (int c = 0; c < kChannels; ++c) trims[c] = _mm_set1_ps(r.trim[c]);
  int i = 0;
  for (; i < (n & ~3); i += 4) {
    const __m128 g = _mm_loadu_ps(curve + i);
    _mm_storeu_ps(curveRow + i, g);
    for (int c = 0; c < kChannels; ++c) {
      __m128 y = _mm_mul_ps(_mm_mul_ps(g, _mm_loadu_ps(in[c] + i)), factor);
      if (kFolded) y = block_ops_sse2::TrimAndGain(y, trims[c], gains);
      _mm_storeu_ps(out[c] + i, y);
    }
  }
  leveler_scalar::WriteLeveledFrom<kFolded, kChannels>(r, i, n);
}

}  // namespace leveler_sse2
#endif  // TAMBORIX_SSE2

#endif  // TAMBORIX_ENGINE_KERNELS_LEVELER_SSE2_H
