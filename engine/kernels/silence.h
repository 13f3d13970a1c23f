// The silence test of the block path (BlockPath::Listen) as a kernel built
// for another instruction set sees it: plain pointers, no inline code shared
// with the rest of the engine (band_chains.h says why).
#ifndef TAMBORIX_ENGINE_KERNELS_SILENCE_H
#define TAMBORIX_ENGINE_KERNELS_SILENCE_H

// Whether every x[i], i = 0..n-1 (n at least 32), is exactly +0.0: the
// answer of block_ops::AllPlusZero.
bool AllPlusZeroAvx2(const float* x, int n);

#endif  // TAMBORIX_ENGINE_KERNELS_SILENCE_H
