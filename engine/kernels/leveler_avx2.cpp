// Clear form: engine/reference/stages/leveler_gain.cpp.
// The leveling gain stage's widest passes with AVX2, eight floats a
// register. Each lane performs exactly the operation the scalar code does
// for its sample (the same multiplications and comparisons, each rounded as
// one IEEE float operation, in the same order; no fused operation), and the
// even run's partial sums are the same integer additions on the bits.
//
// Built with -mavx2 (and never with FMA), only for x86-64; in any other
// build this file is empty.
#if defined(__AVX2__) && !defined(TAMBORIX_NO_SIMD)

#include "engine/kernels/leveler_kernels.h"

#include <immintrin.h>

#include <cstring>

#include "engine/engine_constants.h"  // constants only, no inline code

namespace {

constexpr int kLanes = 8;

// out = ((curve * in) * 4) [* trim * outputGain] for one channel, sample i
// alone: the scalar form of the pass, for the samples after the last eight.
// The block frame's output treatment, (y * trim) * gain, each
// multiplication rounded, the trim first: in each lane, and for one sample.
inline __m256 TrimAndGain(__m256 y, __m256 trim, __m256 gain) {
  return _mm256_mul_ps(_mm256_mul_ps(y, trim), gain);
}
inline float TrimAndGain(float y, float trim, float gain) { return (y * trim) * gain; }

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

int FindEvenRunHitAvx2(const float* envelope, float* chain, uint32_t bits, int32_t r,
                       float ceiling, int start, int last) {
  const __m256 limit = _mm256_set1_ps(ceiling);
  const uint32_t u = static_cast<uint32_t>(r);
  const __m256i steps = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
  __m256i partial = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(bits)),
                                     _mm256_mullo_epi32(steps, _mm256_set1_epi32(static_cast<int>(u))));
  const __m256i advance = _mm256_set1_epi32(static_cast<int>(kLanes * u));
  const __m256i advanceTwice = _mm256_set1_epi32(static_cast<int>(2 * kLanes * u));
  int e = start;
  // Sixteen positions a pass, one test for both halves: the first position
  // over the ceiling is the lowest bit of the two masks side by side.
  for (; e + 2 * kLanes - 1 <= last; e += 2 * kLanes) {
    const __m256 c0 = _mm256_castsi256_ps(partial);
    const __m256 c1 = _mm256_castsi256_ps(_mm256_add_epi32(partial, advance));
    _mm256_storeu_ps(chain + e, c0);
    _mm256_storeu_ps(chain + e + kLanes, c1);
    const __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(envelope + e), c0);
    const __m256 p1 = _mm256_mul_ps(_mm256_loadu_ps(envelope + e + kLanes), c1);
    const int mask = _mm256_movemask_ps(_mm256_cmp_ps(p0, limit, _CMP_GT_OS)) |
                     (_mm256_movemask_ps(_mm256_cmp_ps(p1, limit, _CMP_GT_OS)) << kLanes);
    if (mask != 0) return e + __builtin_ctz(static_cast<unsigned>(mask));
    partial = _mm256_add_epi32(partial, advanceTwice);
  }
  for (; e + kLanes - 1 <= last; e += kLanes) {
    const __m256 c = _mm256_castsi256_ps(partial);
    _mm256_storeu_ps(chain + e, c);
    const __m256 product = _mm256_mul_ps(_mm256_loadu_ps(envelope + e), c);
    const int mask = _mm256_movemask_ps(_mm256_cmp_ps(product, limit, _CMP_GT_OS));
    if (mask != 0) return e + __builtin_ctz(static_cast<unsigned>(mask));
    partial = _mm256_add_epi32(partial, advance);
  }
  for (; e <= last; ++e) {
    const uint32_t k = static_cast<uint32_t>(e - start + 1);
    const uint32_t b = bits + k * u;
    float c;
    std::memcpy(&c, &b, sizeof c);
    chain[e] = c;
    if (envelope[e] * c > ceiling) return e;
  }
  return -1;
}

#endif  // __AVX2__ && !TAMBORIX_NO_SIMD
