// Clear form: engine/reference/stages/power_law.cpp.
// The loudness stage's power law (stages/power_law.cpp) for many arguments,
// two at a time with SSE2: each lane performs the same operations as
// PowerLaw. The range reduction's loops only double or halve, which is
// exact, so their outcome is read off the argument's exponent: a double
// x = 1.f * 2^(E - 1023) below 0.5 reaches [0.5, 1) after 1022 - E
// doublings, with the same mantissa; one above 2 reaches (1, 2] after
// E - 1023 halvings, or E - 1024 when it is a power of two (which stops at
// exactly 2). Only positive finite arguments are taken; the caller
// evaluates the others with PowerLaw itself.
#ifndef TAMBORIX_ENGINE_KERNELS_POWER_LAW_SSE2_H
#define TAMBORIX_ENGINE_KERNELS_POWER_LAW_SSE2_H

#include <cstdint>
#include <cstring>

#include "engine/engine_constants.h"
#include "engine/kernels/instruction_set.h"

#if TAMBORIX_SSE2
namespace power_law_sse2 {

using namespace power_law;

// The range reduction of one positive finite argument, as a double: the
// reduced value, the doublings k and the halvings.
struct Reduced {
  int64_t bits;
  int k;
  int halvings;
};

inline Reduced Reduce(float argument) {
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
inline void PowerLawPairs(const float* argument, double* out) {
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

inline bool PositiveFinite(float x) { return x > 0.0f && x <= 3.4028235e38f; }

// y[0..done) for the leading arguments x[0..done) that it takes: four pairs
// at a time while the arguments allow, then single pairs; done is 0 where
// fewer than two positive finite arguments lead.
inline int PowerLaws(const float* x, double* y, int count) {
  int i = 0;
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
      break;
    }
  }
  return i;
}

}  // namespace power_law_sse2
#endif  // TAMBORIX_SSE2

#endif  // TAMBORIX_ENGINE_KERNELS_POWER_LAW_SSE2_H
