// The meter's passes with AVX2: four channels to a register in the filter,
// eight outputs to a register in the peaks (never FMA: the products and
// sums round as the plain form's do). Built with -mavx2, only for x86-64; in
// any other build this file is empty.
#if defined(__AVX2__) && !defined(TAMBORIX_NO_SIMD)

#include <immintrin.h>

#include "loudness/meter/kernels/meter_kernels.h"

namespace tamborix::meter {

namespace {

// The filter state of four neighbouring lanes, held in registers for a whole run of frames and
// written back by Store4 at its end.
struct Lanes4 {
  __m256d x1, x2, y1, y2, z1, z2, energy;
};

// The loads are aligned, so c must be a multiple of 4; FilterState aligns its arrays to 32 bytes
// for this.
inline Lanes4 Load4(const FilterState* s, int c) {
  return {_mm256_load_pd(s->x1 + c), _mm256_load_pd(s->x2 + c), _mm256_load_pd(s->y1 + c),
          _mm256_load_pd(s->y2 + c), _mm256_load_pd(s->z1 + c), _mm256_load_pd(s->z2 + c),
          _mm256_load_pd(s->energy + c)};
}

inline void Store4(const Lanes4& l, FilterState* s, int c) {
  _mm256_store_pd(s->x1 + c, l.x1), _mm256_store_pd(s->x2 + c, l.x2);
  _mm256_store_pd(s->y1 + c, l.y1), _mm256_store_pd(s->y2 + c, l.y2);
  _mm256_store_pd(s->z1 + c, l.z1), _mm256_store_pd(s->z2 + c, l.z2);
  _mm256_store_pd(s->energy + c, l.energy);
}

struct Coefficients4 {
  __m256d b0, b1, b2, a1, a2;
  explicit Coefficients4(const Biquad& q)
      : b0(_mm256_set1_pd(q.b0)), b1(_mm256_set1_pd(q.b1)), b2(_mm256_set1_pd(q.b2)),
        a1(_mm256_set1_pd(q.a1)), a2(_mm256_set1_pd(q.a2)) {}
};

// The terms are grouped as in FilterPlain, with a2's product taken off before a1's; another order
// would round differently.
inline __m256d Section(const Coefficients4& q, __m256d in, __m256d in1, __m256d in2,
                       __m256d out1, __m256d out2) {
  __m256d v = _mm256_add_pd(_mm256_mul_pd(q.b0, in), _mm256_mul_pd(q.b1, in1));
  v = _mm256_sub_pd(_mm256_add_pd(v, _mm256_mul_pd(q.b2, in2)), _mm256_mul_pd(q.a2, out2));
  return _mm256_sub_pd(v, _mm256_mul_pd(q.a1, out1));
}

inline void Step4(const Coefficients4& a, const Coefficients4& h, __m256d in, Lanes4& l) {
  const __m256d y = Section(a, in, l.x1, l.x2, l.y1, l.y2);
  const __m256d z = Section(h, y, l.y1, l.y2, l.z1, l.z2);
  l.energy = _mm256_add_pd(l.energy, _mm256_mul_pd(z, z));
  // Shifted only after both sections have run, as the high-pass reads the shelf's old outputs y1
  // and y2. Each older value is replaced before the newer one is overwritten.
  l.x2 = l.x1, l.x1 = in, l.y2 = l.y1, l.y1 = y, l.z2 = l.z1, l.z1 = z;
}

inline __m256d Four(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

// -0.0f has only the sign bit set, so and-not clears the sign.
inline __m256 Abs(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }

// Folds eight values to four, then two, then one.
inline float Largest(__m256 v) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

}  // namespace

// Two groups of four lanes at a time where there are eight, so that two
// recursions overlap; a last pair of lanes goes to the SSE2 kernel.
void FilterAvx2(const KWeighting& k, const float* x, int64_t frames, int stride, int first, int end,
                FilterState* s) {
  const Coefficients4 a(k.shelf), h(k.highPass);
  int c = first;
  // Lanes 0 to 13, for example, run as 0-7 here, 8-11 in the next loop and 12-13 in FilterSse2.
  for (; c + 8 <= end; c += 8) {
    Lanes4 p = Load4(s, c), q = Load4(s, c + 4);
    const float* at = x + c;
    for (int64_t n = 0; n < frames; ++n, at += stride) {
      Step4(a, h, Four(at), p);
      Step4(a, h, Four(at + 4), q);
    }
    Store4(p, s, c), Store4(q, s, c + 4);
  }
  for (; c + 4 <= end; c += 4) {
    Lanes4 p = Load4(s, c);
    const float* at = x + c;
    for (int64_t n = 0; n < frames; ++n, at += stride) Step4(a, h, Four(at), p);
    Store4(p, s, c);
  }
  // Both bounds are even, so either nothing or two lanes remain here.
  if (c < end) FilterSse2(k, x, frames, stride, c, end, s);
}

float PeakAvx2(const float* x, int64_t n, uint32_t* nonFinite) {
  const __m256i exponent = _mm256_set1_epi32(0x7f800000);
  __m256 m = _mm256_setzero_ps();
  __m256i bad = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256i e = _mm256_and_si256(_mm256_castps_si256(v), exponent);
    // The hits are gathered without a branch and or-ed into *nonFinite once, so a flag from an
    // earlier call survives. The mask's value can differ from PeakPlain's 1: only zero or nonzero
    // counts.
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi32(e, exponent));
    m = _mm256_max_ps(m, Abs(v));
  }
  *nonFinite |= static_cast<uint32_t>(_mm256_movemask_epi8(bad));
  const float rest = PeakPlain(x + i, n - i, nonFinite);
  const float v = Largest(m);
  return v > rest ? v : rest;
}

// Vectorised over outputs, not taps: eight neighbouring floats of the buffer are computed at once,
// each summing its taps in the plain order. n counts floats, not frames.
float TruePeakAvx2(const Interpolator& f, const float* x, int64_t n, int stride) {
  __m256 m = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int p = 0; p < f.phases; ++p) {
      __m256 acc = _mm256_setzero_ps();
      for (int k = 0; k < kTapsPerPhase; ++k) {
        // k * stride steps back k frames in the same lane: with a stride of 8, tap 2 reads from x
        // + i - 16.
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(f.taps[p][k]),
                                               _mm256_loadu_ps(x + i - k * stride)));
      }
      m = _mm256_max_ps(m, Abs(acc));
    }
  }
  // The tail still finds its history, since x + i points into the same buffer.
  const float rest = TruePeakPlain(f, x + i, n - i, stride);
  const float v = Largest(m);
  return v > rest ? v : rest;
}

}  // namespace tamborix::meter

#endif  // __AVX2__ && !TAMBORIX_NO_SIMD
