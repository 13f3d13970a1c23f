// The look-ahead search's even runs as a kernel built for another
// instruction set sees them: plain pointers and numbers, no inline code
// shared with the rest of the engine (band_chains.h says why).
#ifndef TAMBORIX_ENGINE_KERNELS_LOOKAHEAD_AVX2_H
#define TAMBORIX_ENGINE_KERNELS_LOOKAHEAD_AVX2_H

#include <cstdint>

// The even run of the look-ahead search (lookahead_scalar.h) eight positions
// at a time: chain value k (k = 1, 2, ...) of the run from position start on
// is the float whose bits are bits + k r. Stores chain[e] and returns the
// first e with envelope[e] * chain[e] > ceiling, or -1 when there is none up
// to `last`; writes chain up to `last` at most.
int FindEvenRunHitAvx2(const float* envelope, float* chain, uint32_t bits, int32_t r,
                       float ceiling, int start, int last);

#endif  // TAMBORIX_ENGINE_KERNELS_LOOKAHEAD_AVX2_H
