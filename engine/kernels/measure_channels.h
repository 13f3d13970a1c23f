// The second stage's measuring pass as a kernel built for another
// instruction set sees it: plain pointers and numbers, no inline code shared
// with the rest of the engine (band_chains.h says why).
#ifndef TAMBORIX_ENGINE_KERNELS_MEASURE_CHANNELS_H
#define TAMBORIX_ENGINE_KERNELS_MEASURE_CHANNELS_H

// One channel of the pass: its delayed block h, its envelope row (span
// values: the block and its look-ahead) and what it does with it, the weight
// of its squares; it comes back with its peak raised and its sum of weighted
// squares, to which the pass adds.
struct MeasuredChannel {
  const float* h;
  float* envelope;  // null: the channel leaves the envelope alone
  bool merge;       // the row is raised to the magnitudes where they are greater (else written)
  int span;
  double weight;
  float peak;
  double sum;
};

// The packed part of the pass over count channels (3 or more) in their
// order, j = 0..done-1; returns done, a multiple of 8 (n rounded down), and
// leaves the rest to the plain form.
int MeasureChannelsAvx2(MeasuredChannel* m, int count, int n);

#endif  // TAMBORIX_ENGINE_KERNELS_MEASURE_CHANNELS_H
