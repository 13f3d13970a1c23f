// The look-ahead search that both gain stages run for every sample, done
// once per run of samples instead of once per sample.
//
// The straightforward loop, for the sample i with gain g before it:
//     c = g; for k = 0..13: c = c + step; if envelope[i + k] * c > ceiling: hit at k
// and without a hit the sample's gain becomes g + step. Then the next
// sample's chain starts from g + step, the first partial sum of this one: its
// partial sums are this sample's partial sums 1..13 (the same additions on
// the same floats), plus one new one, and it pairs each with the same
// envelope value as before. Those 13 products were already found not above
// the ceiling. So from one hit (or block start) to the next, the look-ahead
// of a whole run of samples is a single sequence of partial sums
//     chain[e] = g + step + ... + step   (e - start + 1 additions)
// paired with envelope[e], and the run's first hit is the first envelope
// position e with envelope[e] * chain[e] > ceiling. The sample at which the
// straightforward loop meets it is the first sample whose look-ahead reaches
// e: max(start, e - 13), at distance e - max(start, e - 13). The gain of
// every sample of the run before that one is its chain value.
//
// The first position of a run is checked on its own, which is the quickest
// when hits follow each other. For the rest, while the partial sums stay in
// one binade and the step is no tie (EvenRun below), each partial sum is
// known without the ones before it, and eight positions are checked at a time
// with no chain of additions. Otherwise the first sample's 14 positions are
// checked one by one, as the loop does, and the later samples of the run,
// which add one position each, four at a time (SSE2: one multiplication and
// one comparison per lane).
#ifndef TAMBORIX_ENGINE_STAGES_LOOKAHEAD_SCAN_H
#define TAMBORIX_ENGINE_STAGES_LOOKAHEAD_SCAN_H

#include <cstdint>
#include <cstring>

#include "engine/engine_state.h"
#include "engine/stages/simd.h"

namespace lookahead {

// Even runs. Within one binade [2^k, 2^(k+1)) the floats are the multiples
// of one unit u, and rounding c + step to nearest, for c such a multiple,
// adds the same number r of units whatever c is (r the integer nearest to
// step / u), unless step / u lies exactly halfway between two integers (the
// tie goes to the even neighbour, which depends on c) or the sum leaves the
// binade (where the unit changes). So while every partial sum stays inside
// the binade, chain value k (k additions) is the float whose bits are those
// of g plus k r: the bit pattern of a positive float is its exponent and its
// units above 2^k, side by side. EvenRun tells whether that holds for all
// `count` partial sums of a run and gives r; the partial sums are then
// independent of each other and need no chain of additions.
inline bool EvenRun(float g, float step, int count, int32_t& r) {
  uint32_t bits;
  std::memcpy(&bits, &g, sizeof bits);
  const uint32_t biased = bits >> 23;  // sign and exponent
  if (biased == 0 || biased >= 255 || count < 0) return false;  // zero, subnormal, negative, inf, NaN
  // step / u exactly, in integers: step is its units ms times 2^(es - 150),
  // u is 2^(biased - 150), so step / u = ms / 2^d with d = biased - es. At
  // d < 2 the step is at least 2^21 units, too large for any run to stay in
  // its binade; at d > 24 it is less than half a unit and no tie.
  uint32_t stepBits;
  std::memcpy(&stepBits, &step, sizeof stepBits);
  const uint32_t stepBiased = (stepBits >> 23) & 0xffu;
  if (stepBiased == 0xffu) return false;  // an infinite or NaN step
  const uint32_t ms = stepBiased == 0 ? stepBits & 0x7fffffu : (stepBits & 0x7fffffu) | 0x800000u;
  const int d = static_cast<int>(biased) - static_cast<int>(stepBiased == 0 ? 1 : stepBiased);
  if (d < 2) return false;
  int32_t nearest = 0;
  if (d <= 24) {
    const uint32_t half = 1u << (d - 1);
    const uint32_t below = ms & ((half << 1) - 1u);
    if (below == half) return false;  // a tie
    nearest = static_cast<int32_t>((ms + half) >> d);
  }
  const bool descending = (stepBits >> 31) != 0 && ms != 0;
  if (descending) nearest = -nearest;
  // Every partial sum's units (the first and the last decide, the sums being
  // monotone) inside the binade, and a descending run's at least one unit
  // above its bottom: each exact sum then lies inside the binade, where it
  // rounds to the multiple of u nearest to it.
  const int64_t first = static_cast<int64_t>((bits & 0x7fffffu) | 0x800000u);
  const int64_t end = first + static_cast<int64_t>(count) * nearest;
  constexpr int64_t kLow = 0x800000;
  constexpr int64_t kHigh = 0xffffff;
  const int64_t lowest = descending ? kLow + 1 : kLow;
  if (end < lowest || end > kHigh) return false;
  r = nearest;
  return true;
}

// FindRunHit for an even run: chain value k of the run is bits(g) + k r.
inline int FindEvenRunHit(const float* envelope, float* chain, float g, int32_t r, float ceiling,
                          int start, int last) {
  uint32_t bits;
  std::memcpy(&bits, &g, sizeof bits);
  int e = start;
#if TAMBORIX_SSE2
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
#endif
  for (; e <= last; ++e) {
    const uint32_t k = static_cast<uint32_t>(e - start + 1);
    const uint32_t b = bits + k * static_cast<uint32_t>(r);
    float c;
    std::memcpy(&c, &b, sizeof c);
    chain[e] = c;
    if (envelope[e] * c > ceiling) return e;
  }
  return -1;
}

// FindRunHit below, with the even runs scanned by
// findEven(envelope, chain, g, r, ceiling, start, last), which does what
// FindEvenRunHit does: a kernel for a wider instruction set may stand in
// (beyond the hit it may write up to fifteen positions of chain, never
// beyond `last`).
template <typename EvenFinder>
inline int FindRunHitWith(const float* envelope, float* chain, float g, float step, float ceiling,
                          int start, int last, EvenFinder findEven) {
  float c = g;
  int e = start;
  // The first position on its own: where hits follow each other, the run
  // ends there.
  if (e <= last) {
    c = c + step;
    chain[e] = c;
    if (envelope[e] * c > ceiling) return e;
    e = e + 1;
  }
  int32_t r;
  if (e <= last && EvenRun(c, step, last - e + 1, r)) {
    return findEven(envelope, chain, c, r, ceiling, e, last);
  }
  const int firstEnd = start + kLookAhead <= last + 1 ? start + kLookAhead : last + 1;
  for (; e < firstEnd; ++e) {
    c = c + step;
    chain[e] = c;
    if (envelope[e] * c > ceiling) return e;
  }
#if TAMBORIX_SSE2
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
#endif
  for (; e <= last; ++e) {
    c = c + step;
    chain[e] = c;
    if (envelope[e] * c > ceiling) return e;
  }
  return -1;
}

// Computes chain[e] for e = start, start + 1, ... (from gain g and step)
// until the first e with envelope[e] * chain[e] > ceiling, and returns it, or
// -1 when there is none up to `last`. Reads envelope and writes chain up to
// `last` at most (beyond the hit, up to seven positions more).
inline int FindRunHit(const float* envelope, float* chain, float g, float step, float ceiling,
                      int start, int last) {
  const auto findEven = [](const float* env, float* ch, float c, int32_t r, float limit, int e,
                           int end) { return FindEvenRunHit(env, ch, c, r, limit, e, end); };
  return FindRunHitWith(envelope, chain, g, step, ceiling, start, last, findEven);
}

// The sample at which the straightforward loop meets a hit at envelope
// position e in a run that starts at `start`, and the hit's distance.
inline int HitSample(int start, int e) { return e - kLookAhead + 1 > start ? e - kLookAhead + 1 : start; }

}  // namespace lookahead

#endif  // TAMBORIX_ENGINE_STAGES_LOOKAHEAD_SCAN_H
