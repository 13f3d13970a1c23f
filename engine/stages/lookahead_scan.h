// Clear form: the per-sample look-ahead loops of
// engine/reference/stages/normalizer.cpp and leveler_gain.cpp.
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
// which add one position each, by the kernels' scan of rounded additions
// (kernels/lookahead_sse2.h: four at a time).
#ifndef TAMBORIX_ENGINE_STAGES_LOOKAHEAD_SCAN_H
#define TAMBORIX_ENGINE_STAGES_LOOKAHEAD_SCAN_H

#include <cstdint>
#include <cstring>

#include "engine/engine_state.h"
#include "engine/kernels/kernels.h"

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

// Computes chain[e] for e = start, start + 1, ... (from gain g and step)
// until the first e with envelope[e] * chain[e] > ceiling, and returns it, or
// -1 when there is none up to `last`. Reads envelope and writes chain up to
// `last` at most (beyond the hit, up to fifteen positions more). The scans
// run on the chosen kernels (kernels.h), which give the same chain values
// and the same first hit.
inline int FindRunHit(const float* envelope, float* chain, float g, float step, float ceiling,
                      int start, int last, EngineKernels kernels = EngineKernels::kBaseline) {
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
    uint32_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    return kernels::FindEvenRunHit(kernels, envelope, chain, bits, r, ceiling, e, last);
  }
  const int firstEnd = start + kLookAhead <= last + 1 ? start + kLookAhead : last + 1;
  for (; e < firstEnd; ++e) {
    c = c + step;
    chain[e] = c;
    if (envelope[e] * c > ceiling) return e;
  }
  return kernels::StepRunHit(envelope, chain, c, step, ceiling, e, last);
}

// The sample at which the straightforward loop meets a hit at envelope
// position e in a run that starts at `start`, and the hit's distance.
inline int HitSample(int start, int e) { return e - kLookAhead + 1 > start ? e - kLookAhead + 1 : start; }

}  // namespace lookahead

#endif  // TAMBORIX_ENGINE_STAGES_LOOKAHEAD_SCAN_H
