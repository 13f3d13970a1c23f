// Clear form: engine/reference/stages/decimator.cpp.
// Decimating low-pass filter of the loudness stage's low bands: a 17-tap
// Hann-windowed sinc with its cut-off at 1/16 of the rate, evaluated only at
// the samples the decimated bands use (every eighth, j mod 8 = 7). The kernel
// is not normalized: its gain at 0 Hz is 0.81520585.
//
// The ring's write position moves downward, so the slot t above it holds the
// sample t steps older: y[j] = sum over t of h[t] x[j - t].
//
// The line form (the packed kernels' form, kernels/decimator_sse2.h, for the
// ring of 17) lays the 16 samples that precede the block (read from the
// ring, slot write + t being t steps older than x[0]) and the block itself
// out in one line of doubles, sums the same 17 products in the same order
// for each output, eight outputs side by side, and leaves the ring exactly
// as writing the samples one by one would: slot write - j holds x[j]. The
// plain form (DecimatePlain) fills the ring sample by sample, for any ring
// and pass length: the scalar build's form, and the SIMD builds' for any
// other ring. The loudness analysis of the SIMD builds
// evaluates the same outputs itself, in its band runner, from the parts
// decimator_line.h gives: the kernel, the ring's 16 samples before the block,
// and the ring's advance.
#include "engine/kernels/kernels.h"
#include "engine/stages/decimator_line.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

bool DecimatorHasLine(const ChannelState& c) { return c.decimatorTaps == kDecimatorTaps; }

// Slot write + t, t steps older than the block's first sample, walking up
// the ring and wrapping at its end.
void ReadDecimatorHistory(const ChannelState& c, float* history) {
  const float* ring = c.decimatorRing;
  int slot = static_cast<int>(c.decimatorWrite - ring);
  for (int t = 1; t <= kDecimatorHistory; ++t) {
    slot = slot == kDecimatorTaps - 1 ? 0 : slot + 1;
    history[kDecimatorHistory - t] = ring[slot];
  }
}

// x[j] goes to slot write - j (mod 17); only the last 17 writes remain, made
// here in the same order, walking down the ring.
void AdvanceDecimatorRing(ChannelState& c, const float* x, int n) {
  float* ring = c.decimatorRing;
  const int taps = kDecimatorTaps;
  const int write = static_cast<int>(c.decimatorWrite - ring);
  const int first = n > taps ? n - taps : 0;
  int slot = ((write - first) % taps + taps) % taps;
  for (int k = first; k < n; ++k) {
    ring[slot] = x[k];
    slot = slot == 0 ? taps - 1 : slot - 1;
  }
  c.decimatorWrite = ring + slot;
}

namespace {
constexpr const float* kKernel = kDecimatorKernel;

// The ring filled sample by sample, for any ring and pass length: the plain
// form.
void DecimatePlain(ChannelState& c, const float* x, float* y, int n) {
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

}  // namespace

void DecimateBy8(ChannelParams& p, const float* x, float* y, int n) {
  ChannelState& c = *p.state;
  if (kernels::kPackedBaseline && DecimatorHasLine(c) && n >= 0 && n <= kMaxPassLength) {
    float history[kDecimatorHistory];
    ReadDecimatorHistory(c, history);
    kernels::DecimateLine(history, x, y, n);
    AdvanceDecimatorRing(c, x, n);
    return;
  }
  DecimatePlain(c, x, y, n);
}
