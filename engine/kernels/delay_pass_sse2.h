// Clear form: engine/reference/stages/first_delay.cpp.
// The first look-ahead stage's pass over a block (delay_pass_scalar.h) with
// SSE2, four samples a step from the block's end down. The peaks are running
// maxima per lane (block_ops_sse2.h says why they are the scalar loop's);
// the last step's lanes past the delayed block keep their running value.
#ifndef TAMBORIX_ENGINE_KERNELS_DELAY_PASS_SSE2_H
#define TAMBORIX_ENGINE_KERNELS_DELAY_PASS_SSE2_H

#include <cmath>

#include "engine/engine_state.h"
#include "engine/kernels/block_ops_sse2.h"
#include "engine/kernels/instruction_set.h"

#if TAMBORIX_SSE2
namespace delay_pass_sse2 {

template <bool kScaled, bool kInputPeak, bool kMeasure, Envelope kUse>
inline void DelayBlock(float* x, float* history, float gain, float* envelope, float& input,
                       float& delayed) {
  constexpr int kN = kBlockLength;
  constexpr int kL = kLookAhead;
  constexpr int kKept = kN - kL;
  const __m128 g = _mm_set1_ps(gain);
  __m128 inputLanes = _mm_set1_ps(input);
  __m128 delayedLanes = _mm_set1_ps(delayed);
  for (int i = kN - 4; i >= 0; i -= 4) {
    __m128 v = _mm_loadu_ps(x + i);  // x[i..i+3] becomes history[i+14..i+17]
    if (kScaled) v = _mm_mul_ps(v, g);
    _mm_storeu_ps(history + kL + i, v);
    if (i + 3 < kKept) {
      _mm_storeu_ps(x + kL + i, v);
    } else if (i < kKept) {  // the last delayed samples, x[254] and x[255]
      alignas(16) float lane[4];
      _mm_store_ps(lane, v);
      for (int k = 0; i + k < kKept; ++k) x[kL + i + k] = lane[k];
    }
    if (!kMeasure && !kInputPeak && kUse == Envelope::kNone) continue;
    const __m128 a = block_ops_sse2::Magnitude(v);
    if (kInputPeak) inputLanes = _mm_max_ps(a, inputLanes);
    if (kUse == Envelope::kWrite) {
      _mm_storeu_ps(envelope + kL + i, a);
    } else if (kUse == Envelope::kMerge) {
      _mm_storeu_ps(envelope + kL + i, _mm_max_ps(a, _mm_loadu_ps(envelope + kL + i)));
    }
    if (!kMeasure) continue;
    if (i + 3 < kKept) {
      delayedLanes = _mm_max_ps(a, delayedLanes);
    } else if (i < kKept) {  // lanes past the delayed block keep the running value
      const __m128 inBlock = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
      delayedLanes = _mm_max_ps(
          _mm_or_ps(_mm_and_ps(inBlock, a), _mm_andnot_ps(inBlock, delayedLanes)), delayedLanes);
    }
  }
  input = block_ops_sse2::LargestLane(inputLanes);
  delayed = block_ops_sse2::LargestLane(delayedLanes);
}

}  // namespace delay_pass_sse2
#endif  // TAMBORIX_SSE2

#endif  // TAMBORIX_ENGINE_KERNELS_DELAY_PASS_SSE2_H
