// Clear form: the per-sample look-ahead loops of
// engine/reference/stages/normalizer.cpp and leveler_gain.cpp.
// The look-ahead search's two scans (stages/lookahead_scan.h says what they
// find and why) in their scalar form: one position a step. The SSE2 forms
// (lookahead_sse2.h) take four or eight positions a step, give the same
// chain values and the same first hit, and finish on these loops.
#ifndef TAMBORIX_ENGINE_KERNELS_LOOKAHEAD_SCALAR_H
#define TAMBORIX_ENGINE_KERNELS_LOOKAHEAD_SCALAR_H

#include <cstdint>
#include <cstring>

namespace lookahead_scalar {

// An even run from position `start` on, scanned from `from` (start <= from):
// chain value k of the run (k = e - start + 1) is the float whose bits are
// bits + k r. Stores chain[e] and returns the first e with envelope[e] *
// chain[e] > ceiling, or -1 when there is none up to `last`.
inline int EvenRunHit(const float* envelope, float* chain, uint32_t bits, int32_t r,
                      float ceiling, int start, int from, int last) {
  for (int e = from; e <= last; ++e) {
    const uint32_t k = static_cast<uint32_t>(e - start + 1);
    const uint32_t b = bits + k * static_cast<uint32_t>(r);
    float c;
    std::memcpy(&c, &b, sizeof c);
    chain[e] = c;
    if (envelope[e] * c > ceiling) return e;
  }
  return -1;
}

// A run of rounded additions from `from` on: chain[e] = c + step + ... +
// step (e - from + 1 additions, each rounded). Returns the first e with
// envelope[e] * chain[e] > ceiling, or -1 when there is none up to `last`.
inline int StepRunHit(const float* envelope, float* chain, float c, float step, float ceiling,
                      int from, int last) {
  for (int e = from; e <= last; ++e) {
    c = c + step;
    chain[e] = c;
    if (envelope[e] * c > ceiling) return e;
  }
  return -1;
}

}  // namespace lookahead_scalar

#endif  // TAMBORIX_ENGINE_KERNELS_LOOKAHEAD_SCALAR_H
