#include "loudness/meter/k_weighting.h"

#include <cmath>

namespace tamborix::meter {

namespace {

// The parameters fitted to BS.1770-4's 48 kHz coefficients (they give them
// back to about 1e-14): the shelf's centre, gain and quality, the exponent
// that sets its gain at the centre against its full gain, and the
// high-pass's corner and quality.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfMidExponent = 0.4996667741545416;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;
constexpr double kPi = 3.14159265358979323846;

// The bilinear transform's prewarped frequency.
double Warped(double hz, uint32_t rate) { return std::tan(kPi * hz / rate); }

Biquad Shelf(uint32_t rate) {
  const double k = Warped(kShelfHz, rate);
  const double vh = std::pow(10.0, kShelfGainDb / 20.0);
  const double vb = std::pow(vh, kShelfMidExponent);
  const double a0 = 1.0 + k / kShelfQ + k * k;
  return {(vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0,
          (vh - vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
          (1.0 - k / kShelfQ + k * k) / a0};
}

// The numerator is printed as 1, -2, 1 and kept so at every rate.
Biquad HighPass(uint32_t rate) {
  const double k = Warped(kHighPassHz, rate);
  const double a0 = 1.0 + k / kHighPassQ + k * k;
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0};
}

}  // namespace

bool MakeKWeighting(uint32_t rate, KWeighting* out) {
  if (rate < kLowestRate || 2.0 * kShelfHz >= rate) return false;
  out->shelf = Shelf(rate);
  out->highPass = HighPass(rate);
  return true;
}

}  // namespace tamborix::meter
