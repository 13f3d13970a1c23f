// Clear form: engine/reference/stages/second_delay.cpp.
// The second stage's measuring pass (measure_channels.h) with SSE2: pairs of
// channels, two to a register, up to four pairs a pass; the caller finishes
// each channel from the returned position on with the plain form.
#ifndef TAMBORIX_ENGINE_KERNELS_MEASURE_CHANNELS_SSE2_H
#define TAMBORIX_ENGINE_KERNELS_MEASURE_CHANNELS_SSE2_H

#include "engine/engine_state.h"
#include "engine/kernels/block_ops_sse2.h"
#include "engine/kernels/instruction_set.h"
#include "engine/kernels/measure_channels.h"

#if TAMBORIX_SSE2
namespace measure_channels_sse2 {

inline void EnvelopeStep(const MeasuredChannel& m, int j, __m128 a) {
  if (m.envelope == nullptr) return;
  float* e = m.envelope + j;
  _mm_storeu_ps(e, m.merge ? _mm_max_ps(a, _mm_loadu_ps(e)) : a);
}

// The packed pass over j = 0..n-1 (n a multiple of 4) for kPairs pairs of
// channels, two to a register: each sample's envelope steps in channel
// order, the peaks as running maxima per lane, and the sums in double, each
// lane adding its own channel's terms (weight |x| |x|) in sample order.
template <int kPairs>
inline void MeasurePairs(MeasuredChannel* m, int n) {
  __m128d acc[kPairs];
  __m128 peak[kPairs];  // lanes: a b a b
#pragma GCC unroll 4
  for (int p = 0; p < kPairs; ++p) {
    acc[p] = _mm_set_pd(m[2 * p + 1].sum, m[2 * p].sum);
    peak[p] = _mm_set_ps(m[2 * p + 1].peak, m[2 * p].peak, m[2 * p + 1].peak, m[2 * p].peak);
  }
  for (int j = 0; j < n; j += 4) {
#pragma GCC unroll 4
    for (int p = 0; p < kPairs; ++p) {
      const MeasuredChannel& a = m[2 * p];
      const MeasuredChannel& b = m[2 * p + 1];
      const __m128 va = block_ops_sse2::Magnitude(_mm_loadu_ps(a.h + j));
      const __m128 vb = block_ops_sse2::Magnitude(_mm_loadu_ps(b.h + j));
      EnvelopeStep(a, j, va);
      EnvelopeStep(b, j, vb);
      const __m128 low = _mm_unpacklo_ps(va, vb);   // a0 b0 a1 b1
      const __m128 high = _mm_unpackhi_ps(va, vb);  // a2 b2 a3 b3
      peak[p] = _mm_max_ps(high, _mm_max_ps(low, peak[p]));
      const __m128d w = _mm_set_pd(b.weight, a.weight);
      const __m128d s0 = _mm_cvtps_pd(low);
      const __m128d s1 = _mm_cvtps_pd(_mm_movehl_ps(low, low));
      const __m128d s2 = _mm_cvtps_pd(high);
      const __m128d s3 = _mm_cvtps_pd(_mm_movehl_ps(high, high));
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(w, s0), s0));
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(w, s1), s1));
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(w, s2), s2));
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(w, s3), s3));
    }
  }
#pragma GCC unroll 4
  for (int p = 0; p < kPairs; ++p) {
    alignas(16) double sum[2];
    alignas(16) float lane[4];
    _mm_store_pd(sum, acc[p]);
    _mm_store_ps(lane, peak[p]);
    for (int k = 0; k < 2; ++k) {
      MeasuredChannel& c = m[2 * p + k];
      c.sum = sum[k];
      const float lanes = lane[k + 2] > lane[k] ? lane[k + 2] : lane[k];
      if (lanes > c.peak) c.peak = lanes;
    }
  }
}

// The packed part of the pass over `count` channels (up to eight),
// j = 0..done-1; returns done, n rounded down to a multiple of 4. An odd
// channel out is paired with a copy of itself that leaves no envelope and
// whose results are dropped.
inline int MeasureChannels(MeasuredChannel* m, int count, int n) {
  const int done = n & ~3;
  MeasuredChannel lanes[kEngineChannels + 1];
  for (int k = 0; k < count; ++k) lanes[k] = m[k];
  const int padded = count + (count & 1);
  if (count & 1) {
    lanes[count] = m[count - 1];
    lanes[count].envelope = nullptr;
  }
  for (int k = 0; k < padded; k += 8) {
    const int pairs = (padded - k) / 2 < 4 ? (padded - k) / 2 : 4;
    switch (pairs) {
      case 1: MeasurePairs<1>(lanes + k, done); break;
      case 2: MeasurePairs<2>(lanes + k, done); break;
      case 3: MeasurePairs<3>(lanes + k, done); break;
      default: MeasurePairs<4>(lanes + k, done); break;
    }
  }
  for (int k = 0; k < count; ++k) m[k] = lanes[k];
  return done;
}

}  // namespace measure_channels_sse2
#endif  // TAMBORIX_SSE2

#endif  // TAMBORIX_ENGINE_KERNELS_MEASURE_CHANNELS_SSE2_H
