// The plain form of the meter's passes, the reference every kernel matches.
#include <cmath>
#include <cstring>

#include "loudness/meter/kernels/meter_kernels.h"

namespace tamborix::meter {

// Runs one lane through all the frames before the next, continuing from the history in s, so a
// stream can be cut into calls of any length.
void FilterPlain(const KWeighting& k, const float* x, int64_t frames, int stride, int first, int end,
                 FilterState* s) {
  const Biquad& a = k.shelf;
  const Biquad& h = k.highPass;
  for (int c = first; c < end; ++c) {
    double x1 = s->x1[c], x2 = s->x2[c], y1 = s->y1[c], y2 = s->y2[c];
    double z1 = s->z1[c], z2 = s->z2[c], energy = s->energy[c];
    for (int64_t n = 0; n < frames; ++n) {
      const double in = x[n * stride + c];
      const double y = ((a.b0 * in + a.b1 * x1) + a.b2 * x2 - a.a2 * y2) - a.a1 * y1;
      // y1 and y2 are still the shelf's earlier outputs here; the shift below has to come last.
      const double z = ((h.b0 * y + h.b1 * y1) + h.b2 * y2 - h.a2 * z2) - h.a1 * z1;
      energy += z * z;
      x2 = x1, x1 = in, y2 = y1, y1 = y, z2 = z1, z1 = z;
    }
    s->x1[c] = x1, s->x2[c] = x2, s->y1[c] = y1, s->y2[c] = y2;
    s->z1[c] = z1, s->z2[c] = z2, s->energy[c] = energy;
  }
}

float PeakPlain(const float* x, int64_t n, uint32_t* nonFinite) {
  constexpr uint32_t kExponent = 0x7f800000u;
  float m = 0;
  uint32_t bad = 0;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t bits;
    // Copying the bytes reads the float's bits without breaking the aliasing rules.
    std::memcpy(&bits, x + i, sizeof bits);
    bad |= (bits & kExponent) == kExponent;
    // fmax passes over a NaN, so one shows in bad and not in the peak.
    m = std::fmax(m, std::fabs(x[i]));
  }
  *nonFinite |= bad;
  return m;
}

float TruePeakPlain(const Interpolator& f, const float* x, int64_t n, int stride) {
  float m = 0;
  for (int64_t i = 0; i < n; ++i) {
    for (int p = 0; p < f.phases; ++p) {
      float acc = 0;
      // Summed in float, from zero and in tap order, which the vector kernels repeat.
      for (int k = 0; k < kTapsPerPhase; ++k) acc = acc + f.taps[p][k] * x[i - k * stride];
      m = std::fmax(m, std::fabs(acc));
    }
  }
  return m;
}

}  // namespace tamborix::meter
