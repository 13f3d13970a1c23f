// Clear form: engine/reference/stages/loudness_target.cpp.
// The band passes on the plain scalar path, every band of every analysis
// stepped in turn (band_runner.h). Built where the engine has no SSE2 paths;
// band_chains_sse2.cpp otherwise.
#include "engine/stages/simd.h"
#if !TAMBORIX_SSE2

#include <cmath>

#include "engine/kernels/band_runner.h"
#include "engine/stages/stage_constants.h"

namespace {

using Analysis = BandAnalysis;


// One step of one band: RunBandFilter's recursion and AddBand's gate.
inline float StepBand(const float* k, float& s0, float& s1, double x, double gate, int& counted,
                      double& magnitudes) {
  const double c0 = k[0];
  const double c1 = k[1];
  const double c2 = k[2];
  // The products and sums run in double, and each result is rounded to float once; rounding v as
  // well would change the output bits.
  const double v = c0 * x;
  const float out = static_cast<float>(s0 + v);
  // Takes s1 from the previous step, so it must come before the next line overwrites s1.
  s0 = static_cast<float>(s1 + c1 * out);
  s1 = static_cast<float>(c2 * out - v);
  const float a = std::fabs(out);
  // Strict comparison on the magnitude: with a gate of 0.5, an output of -0.75 adds 1 and 0.75,
  // while exactly 0.5 adds nothing, nor does a NaN.
  if (a > gate) {
    counted = counted + 1;
    magnitudes = magnitudes + a;
  }
  return out;
}

void RunBands(Analysis* analyses, const LoudnessInput* inputs, const int* order, int running,
              float* keep, int n) {
  // StepBand only adds to these totals, so they start from zero in each call; bandState is left
  // alone because the recursion continues from it.
  for (int j = 0; j < running; ++j) {
    Analysis& a = analyses[order[j]];
    for (int m = 0; m < kBandCount; ++m) {
      a.counted[m] = 0;
      a.magnitudes[m] = 0.0;
    }
  }
  // Whole blocks only: samples of a remainder would neither step a band nor write keep.
  for (int block = 0; block < n / kDecimation; ++block) {
    for (int r = 0; r < kDecimation; ++r) {
      const int i = block * kDecimation + r;
      for (int j = 0; j < running; ++j) {
        Analysis& a = analyses[order[j]];
        ChannelState& c = *a.params->state;
        const float* x = inputs[order[j]].x;
        for (int m = 0; m < c.fullRateBands; ++m) {
          const float y = StepBand(c.bandCoeffs[m], c.bandState[2 * m], c.bandState[2 * m + 1],
                                   x[i], a.gate, a.counted[m], a.magnitudes[m]);
          // Only band 0 of the analysis at order[0] is kept, so the sequence in order matters
          // here.
          if (j == 0 && m == 0) keep[i] = y;
        }
      }
    }
    // The decimated input is indexed at the full rate and read only at each block's last sample:
    // with a decimation of 8, block 1 reads entry 15.
    const int t = block * kDecimation + kDecimation - 1;
    for (int j = 0; j < running; ++j) {
      Analysis& a = analyses[order[j]];
      ChannelState& c = *a.params->state;
      const float* d = inputs[order[j]].decimated;
      for (int m = c.fullRateBands; m < kBandCount; ++m) {
        StepBand(c.bandCoeffs[m], c.bandState[2 * m], c.bandState[2 * m + 1], d[t], a.gate,
                 a.counted[m], a.magnitudes[m]);
      }
    }
  }
}


}  // namespace

// The kernel choice goes unnamed because this build has a single path.
void RunBandPasses(EngineKernels, BandAnalysis* analyses, const LoudnessInput* inputs,
                   const int* order, int running, float* keep, int n) {
  RunBands(analyses, inputs, order, running, keep, n);
}

#endif  // !TAMBORIX_SSE2
