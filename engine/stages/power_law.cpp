// Clear form: engine/reference/stages/power_law.cpp.
// Power law x^0.67 of the loudness stage, by the engine's own range reduction
// and truncated series for the logarithm and the exponential. Evaluated in
// double with the single-precision constants of engine_constants.h (shared
// with the packed kernel); the caller stores the
// result as a float.
//
// PowerLaws evaluates many arguments, two at a time where the kernels are
// packed (kernels/power_law_sse2.h, which says why each lane gives
// PowerLaw's value); arguments that are not positive finite numbers take
// PowerLaw itself.
#include <cmath>

#include "engine/engine_constants.h"
#include "engine/kernels/kernels.h"
#include "engine/stages/stages.h"

using namespace power_law;  // the series' constants (engine_constants.h)

double PowerLaw(float argument) {
  if (argument == 0.0f) return 0.0;
  if (!(argument > 0.0f)) return 0.0;  // NaN and negatives
  if (std::isinf(argument)) return HUGE_VAL;

  // Range reduction: upward into [0.5, ...), and large arguments downward
  // into (1, 2], where the series still converge.
  double x = argument;
  int k = 0;
  while (x < kReduceBelow) {
    x = x * 2.0;
    k = k + 1;
  }
  int halvings = 0;
  while (x > kReduceAbove) {
    x = x * 0.5;
    halvings = halvings + 1;
  }

  const double u = x - 1.0;
  double logarithm = u;
  double power = u;
  for (float c : kLogCoeffs) {
    power = power * u;
    logarithm = logarithm + c * power;
  }

  const double y = kExponent * logarithm;
  double exponential = 1.0 + y;
  power = y;
  for (float e : kExpCoeffs) {
    power = power * y;
    exponential = exponential + e * power;
  }

  double result = exponential * kScale[k < kLastScale ? k : kLastScale];
  for (int h = 0; h < halvings; ++h) result = result * kHalvingScale;
  return result;
}

// The packed kernel takes the runs of positive finite arguments it can; every
// other argument takes PowerLaw itself.
void PowerLaws(const float* x, double* y, int count) {
  int i = 0;
  while (i < count) {
    i += kernels::PowerLawsPacked(x + i, y + i, count - i);
    if (i < count) {
      y[i] = PowerLaw(x[i]);
      i += 1;
    }
  }
}
