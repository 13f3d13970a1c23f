// Clear form: the per-sample look-ahead loops of
// engine/reference/stages/normalizer.cpp and leveler_gain.cpp.
// The look-ahead search's even runs (lookahead_scalar.h) with AVX2, sixteen
// positions a pass, then eight: the partial sums are the same integer
// additions on the bits, each comparison the scalar one, and the first
// position over the ceiling the lowest bit of the comparison masks.
//
// Built with -mavx2 (and never with FMA), only for x86-64; in any other
// build this file is empty.
#if defined(__AVX2__) && !defined(TAMBORIX_NO_SIMD)

#include "engine/kernels/lookahead_avx2.h"

#include <immintrin.h>

#include <cstring>

namespace {
constexpr int kLanes = 8;
}  // namespace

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
