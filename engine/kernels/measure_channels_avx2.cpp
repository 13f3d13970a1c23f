// Clear form: engine/reference/stages/second_delay.cpp.
// The second stage's measuring pass with AVX2: four channels' sums side by
// side in one register of four doubles, lane k adding channel k's terms
// weight |x| |x| in sample order, exactly as the scalar sum does (the same
// conversion, multiplications and addition, no fused operation); their
// envelopes and peaks eight samples at a time in the same loop. A 7.1
// block's seven measured channels take two such registers where SSE2 takes
// four of two.
//
// The eight samples of four channels are transposed so that each group of
// four holds one sample of each channel (a0 b0 c0 d0, a1 b1 c1 d1, ...),
// and added in sample order 0..7. A peak is a largest magnitude, which does
// not depend on the order of the comparisons (kernels/block_ops_sse2.h): the running
// maximum is kept on the transposed groups, lanes k and k + 4 for channel k.
// Each envelope value takes its channels' steps in channel order.
//
// Built with -mavx2 (and never with FMA), only for x86-64; in any other
// build this file is empty.
#if defined(__AVX2__) && !defined(TAMBORIX_NO_SIMD)

#include "engine/kernels/measure_channels.h"

#include <immintrin.h>

namespace {

constexpr int kQuad = 4;
constexpr int kMaxQuads = 2;  // eight channels

inline __m256 Magnitude(__m256 v) {
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

inline void EnvelopeStep(const MeasuredChannel& c, int j, __m256 a) {
  if (c.envelope == nullptr) return;
  float* e = c.envelope + j;
  _mm256_storeu_ps(e, c.merge ? _mm256_max_ps(a, _mm256_loadu_ps(e)) : a);
}

// acc + (w s) s for the four doubles of s = the four floats of v.
inline __m256d AddSquares(__m256d acc, __m256d w, __m128 v) {
  const __m256d s = _mm256_cvtps_pd(v);
  return _mm256_add_pd(acc, _mm256_mul_pd(_mm256_mul_pd(w, s), s));
}

template <int kQuads>
void MeasureQuads(MeasuredChannel* m, int n) {
  __m256d acc[kQuads], w[kQuads];
  __m256 peak[kQuads];
#pragma GCC unroll 2
  for (int q = 0; q < kQuads; ++q) {
    const MeasuredChannel* c = m + kQuad * q;
    acc[q] = _mm256_set_pd(c[3].sum, c[2].sum, c[1].sum, c[0].sum);
    w[q] = _mm256_set_pd(c[3].weight, c[2].weight, c[1].weight, c[0].weight);
    peak[q] = _mm256_set_ps(c[3].peak, c[2].peak, c[1].peak, c[0].peak, c[3].peak, c[2].peak,
                            c[1].peak, c[0].peak);
  }
  for (int j = 0; j < n; j += 8) {
#pragma GCC unroll 2
    for (int q = 0; q < kQuads; ++q) {
      const MeasuredChannel* c = m + kQuad * q;
      const __m256 va = Magnitude(_mm256_loadu_ps(c[0].h + j));
      const __m256 vb = Magnitude(_mm256_loadu_ps(c[1].h + j));
      const __m256 vc = Magnitude(_mm256_loadu_ps(c[2].h + j));
      const __m256 vd = Magnitude(_mm256_loadu_ps(c[3].h + j));
      EnvelopeStep(c[0], j, va);
      EnvelopeStep(c[1], j, vb);
      EnvelopeStep(c[2], j, vc);
      EnvelopeStep(c[3], j, vd);
      const __m256 abLow = _mm256_unpacklo_ps(va, vb);   // a0 b0 a1 b1 | a4 b4 a5 b5
      const __m256 abHigh = _mm256_unpackhi_ps(va, vb);  // a2 b2 a3 b3 | a6 b6 a7 b7
      const __m256 cdLow = _mm256_unpacklo_ps(vc, vd);
      const __m256 cdHigh = _mm256_unpackhi_ps(vc, vd);
      const __m256 t0 = _mm256_shuffle_ps(abLow, cdLow, _MM_SHUFFLE(1, 0, 1, 0));    // 0 | 4
      const __m256 t1 = _mm256_shuffle_ps(abLow, cdLow, _MM_SHUFFLE(3, 2, 3, 2));    // 1 | 5
      const __m256 t2 = _mm256_shuffle_ps(abHigh, cdHigh, _MM_SHUFFLE(1, 0, 1, 0));  // 2 | 6
      const __m256 t3 = _mm256_shuffle_ps(abHigh, cdHigh, _MM_SHUFFLE(3, 2, 3, 2));  // 3 | 7
      peak[q] = _mm256_max_ps(t3, _mm256_max_ps(t2, _mm256_max_ps(t1, _mm256_max_ps(t0, peak[q]))));
      __m256d sum = acc[q];
      sum = AddSquares(sum, w[q], _mm256_castps256_ps128(t0));
      sum = AddSquares(sum, w[q], _mm256_castps256_ps128(t1));
      sum = AddSquares(sum, w[q], _mm256_castps256_ps128(t2));
      sum = AddSquares(sum, w[q], _mm256_castps256_ps128(t3));
      sum = AddSquares(sum, w[q], _mm256_extractf128_ps(t0, 1));
      sum = AddSquares(sum, w[q], _mm256_extractf128_ps(t1, 1));
      sum = AddSquares(sum, w[q], _mm256_extractf128_ps(t2, 1));
      sum = AddSquares(sum, w[q], _mm256_extractf128_ps(t3, 1));
      acc[q] = sum;
    }
  }
#pragma GCC unroll 2
  for (int q = 0; q < kQuads; ++q) {
    MeasuredChannel* c = m + kQuad * q;
    alignas(32) double sum[kQuad];
    alignas(32) float lane[2 * kQuad];
    _mm256_store_pd(sum, acc[q]);
    _mm256_store_ps(lane, peak[q]);
    for (int k = 0; k < kQuad; ++k) {
      c[k].sum = sum[k];
      const float lanes = lane[k + kQuad] > lane[k] ? lane[k + kQuad] : lane[k];
      if (lanes > c[k].peak) c[k].peak = lanes;
    }
  }
}

}  // namespace

int MeasureChannelsAvx2(MeasuredChannel* m, int count, int n) {
  const int done = n & ~7;
  // Quads of channels; the last is filled up with copies of the last
  // channel that leave no envelope and whose results are dropped.
  MeasuredChannel lanes[kQuad * kMaxQuads];
  const int quads = (count + kQuad - 1) / kQuad;
  for (int k = 0; k < kQuad * quads; ++k) {
    lanes[k] = m[k < count ? k : count - 1];
    if (k >= count) lanes[k].envelope = nullptr;
  }
  if (quads == 1) {
    MeasureQuads<1>(lanes, done);
  } else {
    MeasureQuads<2>(lanes, done);
  }
  for (int k = 0; k < count; ++k) m[k] = lanes[k];
  return done;
}

#endif  // __AVX2__ && !TAMBORIX_NO_SIMD
