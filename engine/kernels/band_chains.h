// The band recursions of the loudness analysis as a kernel built for another
// instruction set sees them: plain pointers into the analysed channels'
// records, no inline code shared with the rest of the engine (a kernel's
// translation unit is compiled with other instruction-set flags, and must not
// emit a copy of any function the baseline code also uses).
#ifndef TAMBORIX_ENGINE_KERNELS_BAND_CHAINS_H
#define TAMBORIX_ENGINE_KERNELS_BAND_CHAINS_H

// One analysed channel: its block, its filters and where its gated counts go.
struct BandChainInput {
  const float* x;              // the delayed block, n floats
  const float* decimated;      // the decimated block (positions 7, 15, ...), or
  const float* history;        // the 16 samples before x, oldest first, from which
                               // the kernel decimates x itself (nullptr: not)
  const float* const* coeffs;  // the channel's 16 band triples (c0, c1, c2)
  float* state;                // its 32 band state words, updated
  int fullRateBands;           // bands below it run on every sample, from x
  double gate;                 // a band output counts if its magnitude is above it
  int* counted;                // per band: samples that passed the gate
  double* magnitudes;          // per band: the sum of their magnitudes, in order
};

// Runs all 16 bands of `count` inputs over a block of n samples (a multiple
// of 8, at most 512): every band the recursion
//   v = c0 x, y = float(s0 + v), s0 = float(s1 + c1 y), s1 = float(c2 y - v)
// in double on every sample (full-rate bands) or every eighth (the others),
// with the gate on |y|, exactly as the scalar recursion does. keep receives
// band 0's outputs of inputs[0]. Where the inputs have histories (all of them
// or none), each decimated band input is the decimator's output at its
// sample: the sum of kernel[t] x[j - t] from +0.0, t = 0..16 in order, in
// double, rounded to float once.
void RunBandChainsAvx2(const BandChainInput* inputs, int count, const float* kernel, float* keep,
                       int n);
// The wider kernels' inputs side by side: a row per sample, a lane per input.
using BandRow = double[4];
// to[i][j] = rows[j][i] as a double (exact), i = 0..count-1 (a multiple of
// 4); and to[b][j] = inputs[j].decimated[8 b + 7] as a double, b = 0..n/8-1.
// Built with AVX2; the AVX-512 kernel calls them too.
void WidenSideBySideAvx2(const float* const rows[4], int count, BandRow* to);
void WidenDecimatedAvx2(const BandChainInput* inputs, int count, int n, BandRow* to);

// The same with AVX-512, eight bands to a register.
void RunBandChainsAvx512(const BandChainInput* inputs, int count, const float* kernel,
                         float* keep, int n);

#endif  // TAMBORIX_ENGINE_KERNELS_BAND_CHAINS_H
