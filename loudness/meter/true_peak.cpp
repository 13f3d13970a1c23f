#include "loudness/meter/true_peak.h"

#include <cmath>

namespace tamborix::meter {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 6.0;
// The window reaches half a sample past the outermost taps.
constexpr double kHalfWidth = kTapsPerPhase / 2 + 0.5;

// The modified Bessel function of order 0, by its power series.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

double Kaiser(double t) {
  const double r = t / kHalfWidth;
  if (r * r >= 1) return 0;
  return BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / BesselI0(kKaiserBeta);
}

double Sinc(double t) { return std::sin(kPi * t) / (kPi * t); }

}  // namespace

int PhasesForRate(uint32_t rate) {
  if (rate < 96000) return 4;
  if (rate < 192000) return 2;
  return 1;
}

Interpolator MakeInterpolator(int phases) {
  Interpolator f;
  f.phases = phases < 1 ? 1 : (phases > kMostPhases ? kMostPhases : phases);
  double bound = 0;
  for (int p = 0; p < f.phases; ++p) {
    double h[kTapsPerPhase], sum = 0;
    for (int k = 0; k < kTapsPerPhase; ++k) {
      const double t = kDelay - k - static_cast<double>(p) / f.phases;
      // Phase 0 falls on the samples: exactly the sample itself.
      h[k] = p == 0 ? (k == kDelay ? 1.0 : 0.0) : Sinc(t) * Kaiser(t);
      sum += h[k];
    }
    double absolute = 0;
    for (int k = 0; k < kTapsPerPhase; ++k) {
      f.taps[p][k] = static_cast<float>(h[k] / sum);
      absolute += std::fabs(static_cast<double>(f.taps[p][k]));
    }
    bound = absolute > bound ? absolute : bound;
  }
  // Rounded up a little, so that float sums cannot pass it.
  f.gainBound = static_cast<float>(bound * (1 + 1e-5));
  return f;
}

}  // namespace tamborix::meter
