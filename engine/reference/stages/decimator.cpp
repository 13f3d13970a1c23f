// Decimating low-pass filter of the loudness stage's low bands: a 17-tap
// Hann-windowed sinc with its cut-off at 1/16 of the rate, evaluated only at
// the samples the decimated bands use (every eighth, j mod 8 = 7). The kernel
// is not normalized: its gain at 0 Hz is 0.81520585.
//
// The ring's write position moves downward, so the slot t above it holds the
// sample t steps older: y[j] = sum over t of h[t] x[j - t].
#include "engine/reference/stages/stage_constants.h"
#include "engine/reference/stages/stages.h"

namespace oracle {

namespace {
constexpr float kKernel[kDecimatorTaps] = {
    0.0f,         0.0006623129f, 0.0054936782f, 0.018154046f, 0.039788734f, 0.067769922f,
    0.096058503f, 0.11717573f,   0.125f,        0.11717573f,  0.096058503f, 0.067769922f,
    0.039788734f, 0.018154046f,  0.0054936782f, 0.0006623129f, 0.0f};
}  // namespace

void DecimateBy8(ChannelParams& p, const float* x, float* y, int n) {
  ChannelState& c = *p.state;
  float* ring = c.decimatorRing;
  const int taps = c.decimatorTaps;
  int write = static_cast<int>(c.decimatorWrite - ring);
  int phase = 0;
  for (int j = 0; j < n; ++j) {
    ring[write] = x[j];
    phase = phase + 1;
    if (phase == kDecimation) {
      double acc = 0.0;
      for (int t = 0; t < kDecimatorTaps; ++t) {
        acc = acc + static_cast<double>(kKernel[t]) * ring[(write + t) % taps];
      }
      y[j] = static_cast<float>(acc);
      phase = 0;
    }
    write = write == 0 ? taps - 1 : write - 1;
  }
  c.decimatorWrite = ring + write;
}

}  // namespace oracle
