// Clear form: the per-sample look-ahead loops of
// engine/reference/stages/normalizer.cpp and leveler_gain.cpp.
// The look-ahead search's two scans (lookahead_scalar.h) with SSE2: one
// multiplication and one comparison per lane, the first position over the
// ceiling the lowest bit of the comparison's mask. Beyond the hit they may
// write up to seven positions of chain, never beyond `last`.
#ifndef TAMBORIX_ENGINE_KERNELS_LOOKAHEAD_SSE2_H
#define TAMBORIX_ENGINE_KERNELS_LOOKAHEAD_SSE2_H

#include <cstdint>

#include "engine/kernels/instruction_set.h"
#include "engine/kernels/lookahead_scalar.h"

#if TAMBORIX_SSE2
namespace lookahead_sse2 {

// The even run eight positions a pass (then four): the partial sums are
// integer additions on the bits, independent of each other.
inline int EvenRunHit(const float* envelope, float* chain, uint32_t bits, int32_t r,
                      float ceiling, int start, int last) {
  int e = start;
  const __m128 limit = _mm_set1_ps(ceiling);
  const uint32_t u = static_cast<uint32_t>(r);
  __m128i partial = _mm_set_epi32(static_cast<int>(bits + 4 * u), static_cast<int>(bits + 3 * u),
                                  static_cast<int>(bits + 2 * u), static_cast<int>(bits + u));
  const __m128i advance = _mm_set1_epi32(static_cast<int>(4 * u));
  const __m128i advanceTwice = _mm_set1_epi32(static_cast<int>(8 * u));
  // Eight positions a pass, one test for both halves: the first position
  // over the ceiling is the lowest bit of the two masks side by side.
  for (; e + 7 <= last; e += 8) {
    const __m128 c0 = _mm_castsi128_ps(partial);
    const __m128 c1 = _mm_castsi128_ps(_mm_add_epi32(partial, advance));
    _mm_storeu_ps(chain + e, c0);
    _mm_storeu_ps(chain + e + 4, c1);
    const __m128 p0 = _mm_mul_ps(_mm_loadu_ps(envelope + e), c0);
    const __m128 p1 = _mm_mul_ps(_mm_loadu_ps(envelope + e + 4), c1);
    const int mask = _mm_movemask_ps(_mm_cmpgt_ps(p0, limit)) |
                     (_mm_movemask_ps(_mm_cmpgt_ps(p1, limit)) << 4);
    if (mask != 0) return e + __builtin_ctz(static_cast<unsigned>(mask));
    partial = _mm_add_epi32(partial, advanceTwice);
  }
  for (; e + 3 <= last; e += 4) {
    const __m128 c = _mm_castsi128_ps(partial);
    _mm_storeu_ps(chain + e, c);
    const __m128 product = _mm_mul_ps(_mm_loadu_ps(envelope + e), c);
    const int mask = _mm_movemask_ps(_mm_cmpgt_ps(product, limit));
    if (mask != 0) return e + __builtin_ctz(static_cast<unsigned>(mask));
    partial = _mm_add_epi32(partial, advance);
  }
  return lookahead_scalar::EvenRunHit(envelope, chain, bits, r, ceiling, start, e, last);
}

// The run of rounded additions four positions a pass: the additions stay a
// chain, one at a time, and the four products and comparisons go side by side.
inline int StepRunHit(const float* envelope, float* chain, float c, float step, float ceiling,
                      int from, int last) {
  int e = from;
  const __m128 limit = _mm_set1_ps(ceiling);
  for (; e + 3 <= last; e += 4) {
    const float c0 = c + step;
    const float c1 = c0 + step;
    const float c2 = c1 + step;
    const float c3 = c2 + step;
    c = c3;
    const __m128 partial = _mm_set_ps(c3, c2, c1, c0);
    _mm_storeu_ps(chain + e, partial);
    const __m128 product = _mm_mul_ps(_mm_loadu_ps(envelope + e), partial);
    const int mask = _mm_movemask_ps(_mm_cmpgt_ps(product, limit));
    if (mask != 0) return e + __builtin_ctz(static_cast<unsigned>(mask));
  }
  return lookahead_scalar::StepRunHit(envelope, chain, c, step, ceiling, e, last);
}

}  // namespace lookahead_sse2
#endif  // TAMBORIX_SSE2

#endif  // TAMBORIX_ENGINE_KERNELS_LOOKAHEAD_SSE2_H
