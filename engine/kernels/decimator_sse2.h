// Clear form: engine/reference/stages/decimator.cpp.
// The decimating low-pass filter's line form (stages/decimator.cpp) with
// SSE2: the 16 samples that precede the block and the block itself laid out
// in one line of doubles (exactly), and for each output at j = 7, 15, ...
// the same 17 products summed in the same order as the ring form sums them,
// eight outputs side by side, two eight apart sharing a register.
#ifndef TAMBORIX_ENGINE_KERNELS_DECIMATOR_SSE2_H
#define TAMBORIX_ENGINE_KERNELS_DECIMATOR_SSE2_H

#include "engine/engine_constants.h"
#include "engine/kernels/instruction_set.h"

#if TAMBORIX_SSE2
namespace decimator_sse2 {

// y[j] for j = 7, 15, ... below n (at most kMaxPassLength), from the block x
// and history[0..16), the samples before it, oldest first.
inline void DecimateLine(const float* history, const float* x, float* y, int n) {
  constexpr int kHistory = kDecimatorHistory;
  constexpr const float* kKernel = kDecimatorKernel;
  // line[kHistory + j] = x[j]; line[kHistory - t] = the sample t steps older
  // than x[0].
  alignas(16) double line[kHistory + kMaxPassLength];
  for (int t = 0; t < kHistory; ++t) line[t] = history[t];
  int i = 0;
  for (; i < (n & ~3); i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    _mm_store_pd(line + kHistory + i, _mm_cvtps_pd(v));
    _mm_store_pd(line + kHistory + i + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
  }
  for (; i < n; ++i) line[kHistory + i] = x[i];

  // Outputs at j = 7, 15, ...: sum of h[t] x[j - t], t = 0..16, in order.
  int j = kDecimation - 1;
  for (; j + 7 * kDecimation < n; j += 8 * kDecimation) {
    const double* newest = line + kHistory + j;
    __m128d acc0 = _mm_setzero_pd();
    __m128d acc1 = _mm_setzero_pd();
    __m128d acc2 = _mm_setzero_pd();
    __m128d acc3 = _mm_setzero_pd();
    for (int t = 0; t < kDecimatorTaps; ++t) {
      const __m128d h = _mm_set1_pd(kKernel[t]);
      const double* v = newest - t;
      acc0 = _mm_add_pd(acc0, _mm_mul_pd(h, _mm_loadh_pd(_mm_load_sd(v), v + 8)));
      acc1 = _mm_add_pd(acc1, _mm_mul_pd(h, _mm_loadh_pd(_mm_load_sd(v + 16), v + 24)));
      acc2 = _mm_add_pd(acc2, _mm_mul_pd(h, _mm_loadh_pd(_mm_load_sd(v + 32), v + 40)));
      acc3 = _mm_add_pd(acc3, _mm_mul_pd(h, _mm_loadh_pd(_mm_load_sd(v + 48), v + 56)));
    }
    const __m128d sums[4] = {acc0, acc1, acc2, acc3};
    for (int q = 0; q < 4; ++q) {
      const int first = j + 2 * q * kDecimation;
      const __m128 f = _mm_cvtpd_ps(sums[q]);
      _mm_store_ss(y + first, f);
      _mm_store_ss(y + first + kDecimation, _mm_shuffle_ps(f, f, 1));
    }
  }
  for (; j < n; j += kDecimation) {
    const double* newest = line + kHistory + j;
    double acc = 0.0;
    for (int t = 0; t < kDecimatorTaps; ++t) {
      acc = acc + static_cast<double>(kKernel[t]) * newest[-t];
    }
    y[j] = static_cast<float>(acc);
  }
}

}  // namespace decimator_sse2
#endif  // TAMBORIX_SSE2

#endif  // TAMBORIX_ENGINE_KERNELS_DECIMATOR_SSE2_H
