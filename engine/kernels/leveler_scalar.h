// Clear form: engine/reference/stages/leveler_gain.cpp.
// The leveling gain stage's output pass (leveler_kernels.h: LeveledRows) in
// its scalar form, one sample a step; the SSE2 form (leveler_sse2.h) gives
// exactly these floats and finishes on this loop.
#ifndef TAMBORIX_ENGINE_KERNELS_LEVELER_SCALAR_H
#define TAMBORIX_ENGINE_KERNELS_LEVELER_SCALAR_H

#include "engine/engine_constants.h"
#include "engine/kernels/block_ops_scalar.h"
#include "engine/kernels/leveler_kernels.h"

namespace leveler_scalar {

// Samples from..n-1 of the pass. (The rows' addresses are kept in locals:
// the stores may alias anything, the record of the rows too.)
template <bool kFolded, int kChannels>
inline void WriteLeveledFrom(const LeveledRows& r, int from, int n) {
  const float* const curve = r.curve;
  float* const curveRow = r.curveRow;
  const float* const in[2] = {r.in[0], r.in[1]};
  float* const out[2] = {r.out[0], r.out[1]};
  const float trim[2] = {r.trim[0], r.trim[1]};
  const float gain = r.outputGain;
  for (int i = from; i < n; ++i) {
    curveRow[i] = curve[i];
    for (int c = 0; c < kChannels; ++c) {
      const float y = curve[i] * in[c][i] * kOutputFactor;
      out[c][i] = kFolded ? block_ops_scalar::TrimAndGain(y, trim[c], gain) : y;
    }
  }
}

template <bool kFolded, int kChannels>
inline void WriteLeveledRows(const LeveledRows& r, int n) {
  WriteLeveledFrom<kFolded, kChannels>(r, 0, n);
}

}  // namespace leveler_scalar

#endif  // TAMBORIX_ENGINE_KERNELS_LEVELER_SCALAR_H
