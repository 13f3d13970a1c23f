// The interleaved pass of the loudness analysis (stages/loudness_target.cpp)
// over its 16 band recursions, carried by the SIMD builds only
// (band_chains_sse2.cpp); the SSE2 runner hands the widest passes to the AVX2
// kernel (band_chains_avx2.cpp) where the build carries it and the caller
// chose it. The scalar build runs the plain analysis band after band.
#ifndef TAMBORIX_ENGINE_KERNELS_BAND_RUNNER_H
#define TAMBORIX_ENGINE_KERNELS_BAND_RUNNER_H

#include "engine/engine_kernels.h"
#include "engine/engine_state.h"
#include "engine/pass_records.h"

// One analysed input's part of the interleaved pass.
struct BandAnalysis {
  ChannelParams* params;
  const float* weights;    // band weights of the block's level range
  bool runs;               // its bands run (the peak is not below the gate)
  double gate;             // larger of the relative gate and gateThreshold
  // nullptr: the input's decimated block is given (LoudnessInput). Otherwise
  // the 16 samples before its block, oldest first, from which the runner
  // evaluates the decimated outputs itself, as DecimateBy8 does: the SSE2
  // runner from its widened block before the pass, the AVX2 kernel inside
  // the pass.
  const float* history;
  int counted[kBandCount];         // per band: samples that passed the gate
  double magnitudes[kBandCount];   // and the sum of their magnitudes, in order
};

// a > relativeGate && a > gateThreshold is a > max(relativeGate,
// gateThreshold) for every a, the gates being numbers (checked by the
// caller); as doubles the comparison is the same as between the floats.
inline double CombinedGate(float relativeGate, float gateThreshold) {
  return relativeGate > gateThreshold ? relativeGate : gateThreshold;
}

// Runs the bands of every analysis that runs (analyses[order[0..running)]),
// the kept one's first: every band performs exactly the operations of
// RunBandFilter and of the gate, in the same order, on the same values;
// only the bands' steps are interleaved. Fills each analysis's counted and
// magnitudes, updates the band states, and keeps band 0's outputs of the
// first in `keep`. n is a multiple of 8 up to 512.
void RunBandPasses(EngineKernels kernels, BandAnalysis* analyses, const LoudnessInput* inputs,
                   const int* order, int running, float* keep, int n);

#endif  // TAMBORIX_ENGINE_KERNELS_BAND_RUNNER_H
