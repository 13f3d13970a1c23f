// Clear form: engine/reference/stages/first_delay.cpp.
// The first look-ahead stage's pass over a block (stages/first_delay.cpp) in
// its scalar form: the block delayed by 14 in place, into the history, with
// the magnitudes written or merged into the envelope and the peaks of the
// input and of the delayed samples. The SSE2 form (delay_pass_sse2.h) gives
// exactly these values.
#ifndef TAMBORIX_ENGINE_KERNELS_DELAY_PASS_SCALAR_H
#define TAMBORIX_ENGINE_KERNELS_DELAY_PASS_SCALAR_H

#include <cmath>

#include "engine/engine_state.h"
#include "engine/kernels/block_ops_scalar.h"

namespace delay_pass_scalar {

// The block's samples x[0..256), each scaled by `gain` where kScaled, go to
// history[14..270) and, the first 242 of them, to x[14..256); downwards, so
// that each sample is read before the delayed block overwrites it. Their
// magnitudes go to envelope[14..270) as kUse says; `input` rises to the
// largest (kInputPeak), `delayed` to the largest of the first 242 (kMeasure).
// The held samples that lead the delayed block are the caller's.
template <bool kScaled, bool kInputPeak, bool kMeasure, Envelope kUse>
inline void DelayBlock(float* x, float* history, float gain, float* envelope, float& input,
                       float& delayed) {
  constexpr int kN = kBlockLength;
  constexpr int kL = kLookAhead;
  constexpr int kKept = kN - kL;
  for (int i = kN - 1; i >= 0; --i) {
    float v = x[i];
    if (kScaled) v = v * gain;
    history[kL + i] = v;
    if (i < kKept) x[kL + i] = v;
    const float a = std::fabs(v);
    if (kInputPeak && a > input) input = a;
    if (kUse == Envelope::kWrite) {
      envelope[kL + i] = a;
    } else if (kUse == Envelope::kMerge && a > envelope[kL + i]) {
      envelope[kL + i] = a;
    }
    if (kMeasure && i < kKept && a > delayed) delayed = a;
  }
}

}  // namespace delay_pass_scalar

#endif  // TAMBORIX_ENGINE_KERNELS_DELAY_PASS_SCALAR_H
