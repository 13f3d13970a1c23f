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
// The first sample of a run needs all of its 14 positions; they are checked
// one by one, as the loop does, which is also the quickest when hits follow
// each other. The later samples of a run add one position each, checked four
// at a time (SSE2: one multiplication and one comparison per lane).
#ifndef TAMBORIX_ENGINE_STAGES_LOOKAHEAD_SCAN_H
#define TAMBORIX_ENGINE_STAGES_LOOKAHEAD_SCAN_H

#include "engine/engine_state.h"
#include "engine/stages/simd.h"

namespace lookahead {

// Computes chain[e] for e = start, start + 1, ... (from gain g and step)
// until the first e with envelope[e] * chain[e] > ceiling, and returns it, or
// -1 when there is none up to `last`. Reads envelope and writes chain up to
// `last` at most (beyond the hit, up to three positions more).
inline int FindRunHit(const float* envelope, float* chain, float g, float step, float ceiling,
                      int start, int last) {
  float c = g;
  int e = start;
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

// The sample at which the straightforward loop meets a hit at envelope
// position e in a run that starts at `start`, and the hit's distance.
inline int HitSample(int start, int e) { return e - kLookAhead + 1 > start ? e - kLookAhead + 1 : start; }

}  // namespace lookahead

#endif  // TAMBORIX_ENGINE_STAGES_LOOKAHEAD_SCAN_H
