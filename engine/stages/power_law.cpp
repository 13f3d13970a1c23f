// Clear form: engine/reference/stages/power_law.cpp.
// Power law x^0.67 of the loudness stage, by the engine's own range reduction
// and truncated series for the logarithm and the exponential. Evaluated in
// double with the single-precision constants below; the caller stores the
// result as a float.
//
// PowerLaws evaluates many arguments, two at a time with SSE2: each lane
// performs the same operations as PowerLaw. The range reduction's loops
// only double or halve, which is exact, so their outcome is read off the
// argument's exponent: a double x = 1.f * 2^(E - 1023) below 0.5 reaches
// [0.5, 1) after 1022 - E doublings, with the same mantissa; one above 2
// reaches (1, 2] after E - 1023 halvings, or E - 1024 when it is a power of
// two (which stops at exactly 2). Arguments that are not positive finite
// numbers take PowerLaw itself.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/stages/simd.h"
#include "engine/stages/stages.h"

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

namespace {

#if TAMBORIX_SSE2
// The range reduction of one positive finite argument, as a double: the
// reduced value, the doublings k and the halvings.
struct Reduced {
  int64_t bits;
  int k;
  int halvings;
};

Reduced Reduce(float argument) {
  const double x = argument;
  int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int64_t exponent = (bits >> 52) & 0x7ff;
  const int64_t mantissa = bits & ((int64_t{1} << 52) - 1);
  Reduced r = {bits, 0, 0};
  int64_t e = exponent;
  if (exponent < 1022) {  // below 0.5: doubled into [0.5, 1)
    r.k = static_cast<int>(1022 - exponent);
    e = 1022;
  } else if (exponent >= 1024 && !(exponent == 1024 && mantissa == 0)) {  // above 2
    r.halvings = static_cast<int>(mantissa == 0 ? exponent - 1024 : exponent - 1023);
    e = exponent - r.halvings;
  }
  r.bits = (e << 52) | mantissa;
  return r;
}

// 2 * kPairs positive finite arguments, the pairs' series side by side.
template <int kPairs>
void PowerLawPairs(const float* argument, double* out) {
  Reduced r[2 * kPairs];
  for (int i = 0; i < 2 * kPairs; ++i) r[i] = Reduce(argument[i]);
  __m128d u[kPairs], logarithm[kPairs], power[kPairs];
#pragma GCC unroll 4
  for (int p = 0; p < kPairs; ++p) {
    const __m128d x = _mm_castsi128_pd(_mm_set_epi64x(r[2 * p + 1].bits, r[2 * p].bits));
    u[p] = _mm_sub_pd(x, _mm_set1_pd(1.0));
    logarithm[p] = u[p];
    power[p] = u[p];
  }
  for (float c : kLogCoeffs) {
    const __m128d coefficient = _mm_set1_pd(c);
#pragma GCC unroll 4
    for (int p = 0; p < kPairs; ++p) {
      power[p] = _mm_mul_pd(power[p], u[p]);
      logarithm[p] = _mm_add_pd(logarithm[p], _mm_mul_pd(coefficient, power[p]));
    }
  }
  __m128d y[kPairs], exponential[kPairs];
#pragma GCC unroll 4
  for (int p = 0; p < kPairs; ++p) {
    y[p] = _mm_mul_pd(_mm_set1_pd(kExponent), logarithm[p]);
    exponential[p] = _mm_add_pd(_mm_set1_pd(1.0), y[p]);
    power[p] = y[p];
  }
  for (float e : kExpCoeffs) {
    const __m128d coefficient = _mm_set1_pd(e);
#pragma GCC unroll 4
    for (int p = 0; p < kPairs; ++p) {
      power[p] = _mm_mul_pd(power[p], y[p]);
      exponential[p] = _mm_add_pd(exponential[p], _mm_mul_pd(coefficient, power[p]));
    }
  }
  const __m128d halving = _mm_set1_pd(kHalvingScale);
#pragma GCC unroll 4
  for (int p = 0; p < kPairs; ++p) {
    const Reduced& a = r[2 * p];
    const Reduced& b = r[2 * p + 1];
    const __m128d scale = _mm_set_pd(kScale[b.k < kLastScale ? b.k : kLastScale],
                                     kScale[a.k < kLastScale ? a.k : kLastScale]);
    __m128d result = _mm_mul_pd(exponential[p], scale);
    const int most = a.halvings > b.halvings ? a.halvings : b.halvings;
    for (int h = 0; h < most; ++h) {
      // Each lane takes its own number of these multiplications.
      const __m128d due =
          _mm_castsi128_pd(_mm_set_epi64x(h < b.halvings ? -1 : 0, h < a.halvings ? -1 : 0));
      const __m128d scaled = _mm_mul_pd(result, halving);
      result = _mm_or_pd(_mm_and_pd(due, scaled), _mm_andnot_pd(due, result));
    }
    _mm_storeu_pd(out + 2 * p, result);
  }
}
#endif

#if TAMBORIX_SSE2
bool PositiveFinite(float x) { return x > 0.0f && x <= 3.4028235e38f; }
#endif

}  // namespace

void PowerLaws(const float* x, double* y, int count) {
  int i = 0;
#if TAMBORIX_SSE2
  // Four pairs at a time while the arguments allow, then single pairs.
  while (i + 2 <= count) {
    int ready = 0;  // positive finite arguments from i on, up to 8
    while (ready < 8 && i + ready < count && PositiveFinite(x[i + ready])) ready = ready + 1;
    if (ready == 8) {
      PowerLawPairs<4>(x + i, y + i);
      i += 8;
    } else if (ready >= 2) {
      PowerLawPairs<1>(x + i, y + i);
      i += 2;
    } else {
      y[i] = PowerLaw(x[i]);
      i += 1;
    }
  }
#endif
  for (; i < count; ++i) y[i] = PowerLaw(x[i]);
}
