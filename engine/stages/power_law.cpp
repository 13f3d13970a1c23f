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
// Two positive finite arguments.
__m128d PowerLawPair(float a, float b) {
  const __m128d x0 = _mm_set_pd(b, a);
  alignas(16) int64_t bits[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(bits), _mm_castpd_si128(x0));
  int k[2];
  int halvings[2];
  alignas(16) int64_t reduced[2];
  for (int l = 0; l < 2; ++l) {
    const int64_t exponent = (bits[l] >> 52) & 0x7ff;
    const int64_t mantissa = bits[l] & ((int64_t{1} << 52) - 1);
    k[l] = 0;
    halvings[l] = 0;
    int64_t e = exponent;
    if (exponent < 1022) {  // below 0.5: doubled into [0.5, 1)
      k[l] = static_cast<int>(1022 - exponent);
      e = 1022;
    } else if (exponent >= 1024 && !(exponent == 1024 && mantissa == 0)) {  // above 2
      halvings[l] = static_cast<int>(mantissa == 0 ? exponent - 1024 : exponent - 1023);
      e = exponent - halvings[l];
    }
    reduced[l] = (e << 52) | mantissa;
  }
  const __m128d x = _mm_castsi128_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(reduced)));

  const __m128d u = _mm_sub_pd(x, _mm_set1_pd(1.0));
  __m128d logarithm = u;
  __m128d power = u;
  for (float c : kLogCoeffs) {
    power = _mm_mul_pd(power, u);
    logarithm = _mm_add_pd(logarithm, _mm_mul_pd(_mm_set1_pd(c), power));
  }
  const __m128d y = _mm_mul_pd(_mm_set1_pd(kExponent), logarithm);
  __m128d exponential = _mm_add_pd(_mm_set1_pd(1.0), y);
  power = y;
  for (float e : kExpCoeffs) {
    power = _mm_mul_pd(power, y);
    exponential = _mm_add_pd(exponential, _mm_mul_pd(_mm_set1_pd(e), power));
  }
  const __m128d scale = _mm_set_pd(kScale[k[1] < kLastScale ? k[1] : kLastScale],
                                   kScale[k[0] < kLastScale ? k[0] : kLastScale]);
  __m128d result = _mm_mul_pd(exponential, scale);
  const int most = halvings[0] > halvings[1] ? halvings[0] : halvings[1];
  const __m128d halving = _mm_set1_pd(kHalvingScale);
  for (int h = 0; h < most; ++h) {
    // Each lane takes its own number of these multiplications.
    const __m128d due = _mm_castsi128_pd(
        _mm_set_epi64x(h < halvings[1] ? -1 : 0, h < halvings[0] ? -1 : 0));
    const __m128d scaled = _mm_mul_pd(result, halving);
    result = _mm_or_pd(_mm_and_pd(due, scaled), _mm_andnot_pd(due, result));
  }
  return result;
}
#endif

#if TAMBORIX_SSE2
bool PositiveFinite(float x) { return x > 0.0f && x <= 3.4028235e38f; }
#endif

}  // namespace

void PowerLaws(const float* x, double* y, int count) {
  int i = 0;
#if TAMBORIX_SSE2
  for (; i + 2 <= count; i += 2) {
    if (PositiveFinite(x[i]) && PositiveFinite(x[i + 1])) {
      _mm_storeu_pd(y + i, PowerLawPair(x[i], x[i + 1]));
    } else {
      y[i] = PowerLaw(x[i]);
      y[i + 1] = PowerLaw(x[i + 1]);
    }
  }
#endif
  for (; i < count; ++i) y[i] = PowerLaw(x[i]);
}
