// Power law x^0.67 of the loudness stage, by the engine's own range reduction
// and truncated series for the logarithm and the exponential. Evaluated in
// double with the single-precision constants below; the caller stores the
// result as a float.
#include <cmath>

#include "engine/reference/stages/stages.h"

namespace oracle {

namespace {

constexpr float kExponent = 0.67f;

// ln(1 + u) = u + c2 u^2 + ... + c10 u^10 (0.333333 and -0.166666 are
// truncations, not 1/3 and -1/6).
constexpr float kLogCoeffs[9] = {-0.5f,       0.333333f,  -0.25f,      0.2f,  -0.166666f,
                                 1.0f / 7.0f, -0.125f,     1.0f / 9.0f, -0.1f};

// exp(y) = 1 + y + e2 y^2 + ... + e10 y^10 (0.166666 and 0.0416666 truncated).
constexpr float kExpCoeffs[9] = {0.5f,           0.166666f,         0.0416666f,
                                 1.0f / 120.0f,  1.0f / 720.0f,     1.0f / 5040.0f,
                                 1.0f / 40320.0f, 1.0f / 362880.0f, 1.0f / 3628800.0f};

// 2^(-0.67 k) for k = 0..16: undoes k doublings of the argument.
constexpr float kScale[17] = {1.0f,         0.62850666f,   0.39502066f,  0.24827312f,
                              0.15604132f,  0.09807301f,   0.061639544f, 0.038740866f,
                              0.024348892f, 0.015303442f,  0.009618316f, 0.0060451757f,
                              0.0037994334f, 0.0023879693f, 0.0015008546f, 0.0009432972f,
                              0.0005928686f};
constexpr int kLastScale = 16;

// 2^0.67: undoes one halving of a large argument.
constexpr float kHalvingScale = 1.5910729f;

constexpr double kReduceBelow = 0.5;  // arguments below are doubled
constexpr double kReduceAbove = 2.0;  // arguments above are halved

}  // namespace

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

}  // namespace oracle
