// Clear form: engine/reference/stages/decimator.cpp.
// Decimating low-pass filter of the loudness stage's low bands: a 17-tap
// Hann-windowed sinc with its cut-off at 1/16 of the rate, evaluated only at
// the samples the decimated bands use (every eighth, j mod 8 = 7). The kernel
// is not normalized: its gain at 0 Hz is 0.81520585.
//
// The ring's write position moves downward, so the slot t above it holds the
// sample t steps older: y[j] = sum over t of h[t] x[j - t].
//
// The SIMD path (SSE2 builds, the ring of 17) lays the 16 samples that
// precede the block (read from the ring, slot write + t being t steps older
// than x[0]) and the block itself out in one line of doubles, sums the same
// 17 products in the same order for each output, eight outputs side by side,
// and leaves the ring exactly as writing the samples one by one would: slot
// write - j holds x[j]. The plain form (DecimatePlain) fills the ring sample
// by sample, for any ring and pass length: the scalar build's form, and the
// SIMD builds' for any other ring. The loudness analysis of the SIMD builds
// evaluates the same outputs itself, in its band runner, from the parts
// decimator_line.h gives: the kernel, the ring's 16 samples before the block,
// and the ring's advance.
#include "engine/stages/decimator_line.h"
#include "engine/stages/simd.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

const float kDecimatorKernel[kDecimatorTaps] = {
    0.0f,         0.0006623129f, 0.0054936782f, 0.018154046f, 0.039788734f, 0.067769922f,
    0.096058503f, 0.11717573f,   0.125f,        0.11717573f,  0.096058503f, 0.067769922f,
    0.039788734f, 0.018154046f,  0.0054936782f, 0.0006623129f, 0.0f};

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

#if TAMBORIX_SSE2
constexpr int kHistory = kDecimatorHistory;

// The line pass over a ring of 17 and a pass of at most 512 samples.
void DecimateLine(ChannelState& c, const float* x, float* y, int n) {
  // line[kHistory + j] = x[j]; line[kHistory - t] = the sample t steps older
  // than x[0]. The line holds the samples as doubles (exactly), so that two
  // outputs eight apart share a register; four such pairs are summed side by
  // side.
  alignas(16) double line[kHistory + kMaxPassLength];
  float history[kHistory];
  ReadDecimatorHistory(c, history);
  for (int t = 0; t < kHistory; ++t) line[t] = history[t];
  int i = 0;
  for (; i < (n & ~3); i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    _mm_store_pd(line + kHistory + i, _mm_cvtps_pd(v));
    _mm_store_pd(line + kHistory + i + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
  }
  for (; i < n; ++i) line[kHistory + i] = x[i];

  // Outputs at j = 7, 15, ...: sum of h[t] x[j - t], t = 0..16, in order.
  int j = kDecimation - 1;
  for (; j + 7 * kDecimation < n; j += 8 * kDecimation) {
    const double* newest = line + kHistory + j;
    __m128d acc0 = _mm_setzero_pd();
    __m128d acc1 = _mm_setzero_pd();
    __m128d acc2 = _mm_setzero_pd();
    __m128d acc3 = _mm_setzero_pd();
    for (int t = 0; t < kDecimatorTaps; ++t) {
      const __m128d h = _mm_set1_pd(kKernel[t]);
      const double* v = newest - t;
      acc0 = _mm_add_pd(acc0, _mm_mul_pd(h, _mm_loadh_pd(_mm_load_sd(v), v + 8)));
      acc1 = _mm_add_pd(acc1, _mm_mul_pd(h, _mm_loadh_pd(_mm_load_sd(v + 16), v + 24)));
      acc2 = _mm_add_pd(acc2, _mm_mul_pd(h, _mm_loadh_pd(_mm_load_sd(v + 32), v + 40)));
      acc3 = _mm_add_pd(acc3, _mm_mul_pd(h, _mm_loadh_pd(_mm_load_sd(v + 48), v + 56)));
    }
    const __m128d sums[4] = {acc0, acc1, acc2, acc3};
    for (int q = 0; q < 4; ++q) {
      const int first = j + 2 * q * kDecimation;
      const __m128 f = _mm_cvtpd_ps(sums[q]);
      _mm_store_ss(y + first, f);
      _mm_store_ss(y + first + kDecimation, _mm_shuffle_ps(f, f, 1));
    }
  }
  for (; j < n; j += kDecimation) {
    const double* newest = line + kHistory + j;
    double acc = 0.0;
    for (int t = 0; t < kDecimatorTaps; ++t) {
      acc = acc + static_cast<double>(kKernel[t]) * newest[-t];
    }
    y[j] = static_cast<float>(acc);
  }

  AdvanceDecimatorRing(c, x, n);
}
#endif

}  // namespace

void DecimateBy8(ChannelParams& p, const float* x, float* y, int n) {
  ChannelState& c = *p.state;
#if TAMBORIX_SSE2
  if (DecimatorHasLine(c) && n >= 0 && n <= kMaxPassLength) {
    DecimateLine(c, x, y, n);
    return;
  }
#endif
  DecimatePlain(c, x, y, n);
}
