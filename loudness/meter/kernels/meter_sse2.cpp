// The meter's passes with SSE2: two channels to a register in the filter,
// four outputs to a register in the peaks. Built on x86-64, where SSE2 is
// the baseline; in any other build this file is empty.
#if defined(__SSE2__) && !defined(TAMBORIX_NO_SIMD)

#include <emmintrin.h>

#include "loudness/meter/kernels/meter_kernels.h"

namespace tamborix::meter {

namespace {

// Filter history and energy of two neighbouring lanes, kept in registers while a run of frames is
// filtered.
struct Lanes2 {
  __m128d x1, x2, y1, y2, z1, z2, energy;
};

// These are aligned 16-byte loads, so c must be even.
inline Lanes2 Load2(const FilterState* s, int c) {
  return {_mm_load_pd(s->x1 + c), _mm_load_pd(s->x2 + c), _mm_load_pd(s->y1 + c),
          _mm_load_pd(s->y2 + c), _mm_load_pd(s->z1 + c), _mm_load_pd(s->z2 + c),
          _mm_load_pd(s->energy + c)};
}

inline void Store2(const Lanes2& l, FilterState* s, int c) {
  _mm_store_pd(s->x1 + c, l.x1), _mm_store_pd(s->x2 + c, l.x2);
  _mm_store_pd(s->y1 + c, l.y1), _mm_store_pd(s->y2 + c, l.y2);
  _mm_store_pd(s->z1 + c, l.z1), _mm_store_pd(s->z2 + c, l.z2);
  _mm_store_pd(s->energy + c, l.energy);
}

// Each coefficient is copied to both halves, so that one multiplication serves two lanes.
struct Coefficients2 {
  __m128d b0, b1, b2, a1, a2;
  explicit Coefficients2(const Biquad& q)
      : b0(_mm_set1_pd(q.b0)), b1(_mm_set1_pd(q.b1)), b2(_mm_set1_pd(q.b2)),
        a1(_mm_set1_pd(q.a1)), a2(_mm_set1_pd(q.a2)) {}
};

inline __m128d Section(const Coefficients2& q, __m128d in, __m128d in1, __m128d in2, __m128d out1,
                       __m128d out2) {
  __m128d v = _mm_add_pd(_mm_mul_pd(q.b0, in), _mm_mul_pd(q.b1, in1));
  // The a2 term goes before the a1 term, as in FilterPlain, so that each lane rounds alike.
  v = _mm_sub_pd(_mm_add_pd(v, _mm_mul_pd(q.b2, in2)), _mm_mul_pd(q.a2, out2));
  return _mm_sub_pd(v, _mm_mul_pd(q.a1, out1));
}

inline void Step2(const Coefficients2& a, const Coefficients2& h, __m128d in, Lanes2& l) {
  const __m128d y = Section(a, in, l.x1, l.x2, l.y1, l.y2);
  // The high-pass takes the shelf's new output as its input and the two earlier ones as its input
  // history, so y1 and y2 must not be shifted before this line.
  const __m128d z = Section(h, y, l.y1, l.y2, l.z1, l.z2);
  l.energy = _mm_add_pd(l.energy, _mm_mul_pd(z, z));
  l.x2 = l.x1, l.x1 = in, l.y2 = l.y1, l.y1 = y, l.z2 = l.z1, l.z1 = z;
}

inline __m128d Two(const float* p) {
  // Loads just the 8 bytes of two floats, so nothing past the pair is read; widening to double is
  // exact.
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

inline __m128 Abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// The upper pair is folded onto the lower, then element 1 onto element 0.
inline float Largest(__m128 m) {
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

}  // namespace

// Two pairs of lanes at a time, so that two recursions overlap.
void FilterSse2(const KWeighting& k, const float* x, int64_t frames, int stride, int first, int end,
                FilterState* s) {
  const Coefficients2 a(k.shelf), h(k.highPass);
  int c = first;
  for (; c + 4 <= end; c += 4) {
    Lanes2 p = Load2(s, c), q = Load2(s, c + 2);
    const float* at = x + c;
    for (int64_t n = 0; n < frames; ++n, at += stride) {
      Step2(a, h, Two(at), p);
      Step2(a, h, Two(at + 2), q);
    }
    Store2(p, s, c), Store2(q, s, c + 2);
  }
  // At most one pair is left, as the bounds are even. A call from FilterAvx2 for its last two
  // lanes comes straight here.
  for (; c < end; c += 2) {
    Lanes2 p = Load2(s, c);
    const float* at = x + c;
    for (int64_t n = 0; n < frames; ++n, at += stride) Step2(a, h, Two(at), p);
    Store2(p, s, c);
  }
}

float PeakSse2(const float* x, int64_t n, uint32_t* nonFinite) {
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  __m128 m = _mm_setzero_ps();
  __m128i bad = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    const __m128i e = _mm_and_si128(_mm_castps_si128(v), exponent);
    // An element of bad becomes all ones once an infinity or NaN turns up in it, and stays so to
    // the end.
    bad = _mm_or_si128(bad, _mm_cmpeq_epi32(e, exponent));
    m = _mm_max_ps(m, Abs(v));
  }
  *nonFinite |= static_cast<uint32_t>(_mm_movemask_epi8(bad));
  // PeakPlain takes the last samples that do not fill a register, up to three, and adds its own
  // finding to *nonFinite.
  const float rest = PeakPlain(x + i, n - i, nonFinite);
  const float v = Largest(m);
  return v > rest ? v : rest;
}

float TruePeakSse2(const Interpolator& f, const float* x, int64_t n, int stride) {
  __m128 m = _mm_setzero_ps();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int p = 0; p < f.phases; ++p) {
      __m128 acc = _mm_setzero_ps();
      for (int k = 0; k < kTapsPerPhase; ++k) {
        // The sum starts from zero and goes tap by tap, as in TruePeakPlain, so that the float
        // roundings agree.
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(f.taps[p][k]),
                                         _mm_loadu_ps(x + i - k * stride)));
      }
      m = _mm_max_ps(m, Abs(acc));
    }
  }
  // With n below 4 the loop above does not run, and the plain result stands alone.
  const float rest = TruePeakPlain(f, x + i, n - i, stride);
  const float v = Largest(m);
  return v > rest ? v : rest;
}

}  // namespace tamborix::meter

#endif  // __SSE2__ && !TAMBORIX_NO_SIMD
