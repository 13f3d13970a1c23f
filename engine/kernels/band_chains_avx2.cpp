// Clear form: engine/reference/stages/loudness_target.cpp.
// The band recursions with AVX2: four bands of one analysed channel side by
// side in one register of four doubles, lane l doing exactly what the scalar
// recursion does for its band (the same multiplications, additions and
// roundings to float, in the same order; no fused operation). A 7.1 block's
// four analyses at 44100 or 48000 Hz have four full-rate bands each: one
// register each, all four chains in one pass where two lanes take two.
//
// Built with -mavx2 (and never with FMA), only for x86-64; in any other
// build this file is empty.
#if defined(__AVX2__) && !defined(TAMBORIX_NO_SIMD)

#include "engine/kernels/band_chains.h"

#include <immintrin.h>

#include <cstdint>

namespace {

constexpr int kBands = 16;
constexpr int kLanes = 4;
constexpr int kDecimation = 8;
constexpr int kMaxPass = 512;
constexpr int kMaxInputs = 4;
constexpr int kMaxDecimated = kMaxPass / kDecimation;
constexpr int kFewQuads = 4;  // full-rate quads whose states stay in registers
// Quads of one input: the full-rate bands in up to two (five bands at 32000
// Hz), the decimated ones in up to three.
constexpr int kMaxQuads = kMaxInputs * (kBands / kLanes + 1);

// Four bands of one input, lane 0 to lane 3; a band number of -1 marks an
// idle lane (zero coefficients on zero state: its values stay 0 and are
// never used).
struct alignas(32) Quad {
  __m256d c0, c1, c2, gate;
  __m256d s0, s1;  // the float state words, exactly as doubles
  __m256d magnitudes;
  __m256i counted;  // 64-bit counts
  const double* x;  // the input of each step, widened
  const BandChainInput* input;
  int band[kLanes];
};

// One step of four bands on input x (in every lane). A sample that does not
// pass the gate adds +0.0 to the magnitudes, which leaves the sum unchanged
// (it is never -0.0), and nothing to the count. Returns y as floats.
inline __m128 StepQuad(__m256d x, __m256d c0, __m256d c1, __m256d c2, __m256d gate,
                       __m256d& s0, __m256d& s1, __m256d& magnitudes, __m256i& counted) {
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d v = _mm256_mul_pd(c0, x);
  const __m128 yf = _mm256_cvtpd_ps(_mm256_add_pd(s0, v));
  const __m256d y = _mm256_cvtps_pd(yf);
  s0 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(s1, _mm256_mul_pd(c1, y))));
  s1 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(c2, y), v)));
  const __m256d a = _mm256_and_pd(y, absMask);
  const __m256d pass = _mm256_cmp_pd(a, gate, _CMP_GT_OS);
  magnitudes = _mm256_add_pd(magnitudes, _mm256_and_pd(a, pass));
  counted = _mm256_sub_epi64(counted, _mm256_castpd_si256(pass));
  return yf;
}

inline void Step(Quad& q, int i) {
  StepQuad(_mm256_broadcast_sd(q.x + i), q.c0, q.c1, q.c2, q.gate, q.s0, q.s1, q.magnitudes,
           q.counted);
}

// Up to four full-rate quads with their states in registers; the pass is as
// long as one band's chain of dependent steps, and the decimated quads step
// once per eight samples beside them. Keeps lane 0 of the first quad.
template <int kQuads>
void RunFewQuads(Quad* full, Quad* decimated, int decimatedQuads, float* keep, int n) {
  __m256d s0[kQuads], s1[kQuads], magnitudes[kQuads];
  __m256i counted[kQuads];
#pragma GCC unroll 4
  for (int p = 0; p < kQuads; ++p) {
    s0[p] = full[p].s0;
    s1[p] = full[p].s1;
    magnitudes[p] = full[p].magnitudes;
    counted[p] = full[p].counted;
  }
  for (int block = 0; block < n / kDecimation; ++block) {
    for (int r = 0; r < kDecimation; ++r) {
      const int i = block * kDecimation + r;
      __m128 kept = _mm_setzero_ps();
#pragma GCC unroll 4
      for (int p = 0; p < kQuads; ++p) {
        const Quad& q = full[p];
        const __m128 y = StepQuad(_mm256_broadcast_sd(q.x + i), q.c0, q.c1, q.c2, q.gate, s0[p],
                                  s1[p], magnitudes[p], counted[p]);
        if (p == 0) kept = y;
      }
      _mm_store_ss(keep + i, kept);
    }
    for (int p = 0; p < decimatedQuads; ++p) Step(decimated[p], block);
  }
#pragma GCC unroll 4
  for (int p = 0; p < kQuads; ++p) {
    full[p].s0 = s0[p];
    full[p].s1 = s1[p];
    full[p].magnitudes = magnitudes[p];
    full[p].counted = counted[p];
  }
}

void RunFew(Quad* full, int fullQuads, Quad* decimated, int decimatedQuads, float* keep, int n) {
  switch (fullQuads) {
    case 1: RunFewQuads<1>(full, decimated, decimatedQuads, keep, n); break;
    case 2: RunFewQuads<2>(full, decimated, decimatedQuads, keep, n); break;
    case 3: RunFewQuads<3>(full, decimated, decimatedQuads, keep, n); break;
    default: RunFewQuads<4>(full, decimated, decimatedQuads, keep, n); break;
  }
}

// The bands of one input from `first` up to (not including) `end`, four to a
// quad, each band in the lane of its place.
int PackQuads(Quad* quads, const BandChainInput& in, const double* x, int first, int end) {
  int count = 0;
  for (int m = first; m < end; m += kLanes) {
    Quad& q = quads[count++];
    alignas(32) double c0[kLanes] = {}, c1[kLanes] = {}, c2[kLanes] = {};
    alignas(32) double s0[kLanes] = {}, s1[kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
      const int band = m + l < end ? m + l : -1;
      q.band[l] = band;
      if (band < 0) continue;
      c0[l] = in.coeffs[band][0];
      c1[l] = in.coeffs[band][1];
      c2[l] = in.coeffs[band][2];
      s0[l] = in.state[2 * band];
      s1[l] = in.state[2 * band + 1];
    }
    q.c0 = _mm256_load_pd(c0);
    q.c1 = _mm256_load_pd(c1);
    q.c2 = _mm256_load_pd(c2);
    q.s0 = _mm256_load_pd(s0);
    q.s1 = _mm256_load_pd(s1);
    q.gate = _mm256_set1_pd(in.gate);
    q.magnitudes = _mm256_setzero_pd();
    q.counted = _mm256_setzero_si256();
    q.x = x;
    q.input = &in;
  }
  return count;
}

void UnpackQuad(const Quad& q) {
  alignas(32) double s0[kLanes], s1[kLanes], magnitudes[kLanes];
  alignas(32) int64_t counted[kLanes];
  _mm256_store_pd(s0, q.s0);
  _mm256_store_pd(s1, q.s1);
  _mm256_store_pd(magnitudes, q.magnitudes);
  _mm256_store_si256(reinterpret_cast<__m256i*>(counted), q.counted);
  const BandChainInput& in = *q.input;
  for (int l = 0; l < kLanes; ++l) {
    const int m = q.band[l];
    if (m < 0) continue;
    // The state words are floats held as doubles: the conversion is exact.
    in.state[2 * m] = static_cast<float>(s0[l]);
    in.state[2 * m + 1] = static_cast<float>(s1[l]);
    in.magnitudes[m] = magnitudes[l];
    in.counted[m] = static_cast<int>(counted[l]);
  }
}

// to[i] = from[first + i step] as a double (exact), i = 0..count-1.
void Widen(const float* from, int first, int step, int count, double* to) {
  int i = 0;
  if (step == 1) {
    for (; i + 4 <= count; i += 4) _mm256_store_pd(to + i, _mm256_cvtps_pd(_mm_loadu_ps(from + first + i)));
  }
  for (; i < count; ++i) to[i] = static_cast<double>(from[first + i * step]);
}

}  // namespace

void RunBandChainsAvx2(const BandChainInput* inputs, int count, float* keep, int n) {
  alignas(32) double x[kMaxInputs][kMaxPass];
  alignas(32) double decimated[kMaxInputs][kMaxDecimated];
  Quad full[kMaxQuads];
  Quad low[kMaxQuads];
  int fullQuads = 0;
  int lowQuads = 0;
  for (int j = 0; j < count; ++j) {
    const BandChainInput& in = inputs[j];
    Widen(in.x, 0, 1, n, x[j]);
    Widen(in.decimated, kDecimation - 1, kDecimation, n / kDecimation, decimated[j]);
    fullQuads += PackQuads(full + fullQuads, in, x[j], 0, in.fullRateBands);
    lowQuads += PackQuads(low + lowQuads, in, decimated[j], in.fullRateBands, kBands);
  }
  // Passes of up to four full-rate quads, each with its share of the
  // decimated quads; the first keeps band 0 of the first input.
  float unused[kMaxPass];
  const int passes = (fullQuads + kFewQuads - 1) / kFewQuads;
  int fullDone = 0;
  int lowDone = 0;
  for (int q = 0; q < passes; ++q) {
    const int fullHere = (fullQuads - fullDone) / (passes - q);
    const int lowHere = (lowQuads - lowDone) / (passes - q);
    RunFew(full + fullDone, fullHere, low + lowDone, lowHere, q == 0 ? keep : unused, n);
    fullDone += fullHere;
    lowDone += lowHere;
  }
  for (int p = 0; p < fullQuads; ++p) UnpackQuad(full[p]);
  for (int p = 0; p < lowQuads; ++p) UnpackQuad(low[p]);
}

#endif  // __AVX2__ && !TAMBORIX_NO_SIMD
