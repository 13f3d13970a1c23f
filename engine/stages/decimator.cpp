// Decimating low-pass filter of the loudness stage's low bands: a 17-tap
// Hann-windowed sinc with its cut-off at 1/16 of the rate, evaluated only at
// the samples the decimated bands use (every eighth, j mod 8 = 7). The kernel
// is not normalized: its gain at 0 Hz is 0.81520585.
//
// The ring's write position moves downward, so the slot t above it holds the
// sample t steps older: y[j] = sum over t of h[t] x[j - t].
//
// The fast path lays the 16 samples that precede the block (read from the
// ring, slot write + t being t steps older than x[0]) and the block itself
// out in one line, sums the same 17 products in the same order for each
// output (two outputs side by side with SSE2), and leaves the ring exactly
// as writing the samples one by one would: slot write - j holds x[j].
#include "engine/stages/simd.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

namespace {
constexpr float kKernel[kDecimatorTaps] = {
    0.0f,         0.0006623129f, 0.0054936782f, 0.018154046f, 0.039788734f, 0.067769922f,
    0.096058503f, 0.11717573f,   0.125f,        0.11717573f,  0.096058503f, 0.067769922f,
    0.039788734f, 0.018154046f,  0.0054936782f, 0.0006623129f, 0.0f};
constexpr int kHistory = kDecimatorTaps - 1;  // samples before the block that outputs reach

// The ring filled sample by sample, for any ring length.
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
  if (c.decimatorTaps != kDecimatorTaps || n < 0 || n > kMaxPassLength) {
    DecimatePlain(c, x, y, n);
    return;
  }
  float* ring = c.decimatorRing;
  const int taps = kDecimatorTaps;
  const int write = static_cast<int>(c.decimatorWrite - ring);

  // line[kHistory + j] = x[j]; line[kHistory - t] = the sample t steps older
  // than x[0].
  float line[kHistory + kMaxPassLength];
  for (int t = 1; t <= kHistory; ++t) line[kHistory - t] = ring[(write + t) % taps];
  for (int j = 0; j < n; ++j) line[kHistory + j] = x[j];

  // Outputs at j = 7, 15, ...: sum of h[t] x[j - t], t = 0..16, in order.
  int j = kDecimation - 1;
#if TAMBORIX_SSE2
  for (; j + kDecimation < n; j += 2 * kDecimation) {
    const float* newest0 = line + kHistory + j;
    const float* newest1 = newest0 + kDecimation;
    __m128d acc = _mm_setzero_pd();
    for (int t = 0; t < kDecimatorTaps; ++t) {
      const __m128d h = _mm_set1_pd(kKernel[t]);
      const __m128d v = _mm_set_pd(newest1[-t], newest0[-t]);
      acc = _mm_add_pd(acc, _mm_mul_pd(h, v));
    }
    _mm_store_ss(y + j, _mm_cvtpd_ps(acc));
    _mm_store_ss(y + j + kDecimation, _mm_cvtpd_ps(_mm_unpackhi_pd(acc, acc)));
  }
#endif
  for (; j < n; j += kDecimation) {
    const float* newest = line + kHistory + j;
    double acc = 0.0;
    for (int t = 0; t < kDecimatorTaps; ++t) {
      acc = acc + static_cast<double>(kKernel[t]) * newest[-t];
    }
    y[j] = static_cast<float>(acc);
  }

  // The ring as the sample-by-sample writes leave it: x[j] went to slot
  // write - j (mod 17); only the last 17 writes remain.
  const int first = n > taps ? n - taps : 0;
  for (int k = first; k < n; ++k) ring[((write - k) % taps + taps) % taps] = x[k];
  c.decimatorWrite = ring + ((write - n) % taps + taps) % taps;
}
