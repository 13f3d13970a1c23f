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
constexpr int kMaxInputs = 4;  // one lane each where the kernel lays them side by side
static_assert(kMaxInputs <= kLanes, "the inputs' samples share a row");
constexpr int kMaxDecimated = kMaxPass / kDecimation;
constexpr int kTaps = 17;      // the decimator's kernel
constexpr int kHistory = kTaps - 1;  // samples before the block a decimated output reaches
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
  const double* x;  // the input of step i at x[kLanes i], widened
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
  StepQuad(_mm256_broadcast_sd(q.x + kLanes * i), q.c0, q.c1, q.c2, q.gate, q.s0, q.s1,
           q.magnitudes, q.counted);
}

// The inputs' blocks side by side: row i holds sample i of each input in its
// lane (an input's quads broadcast their step's sample from its lane), after
// kHistory rows of the samples before the block where the kernel decimates.
using Row = BandRow;

// The decimators of all inputs at once, lane j being input j's: out[b] is
// each one's output at sample 8 b + 7, newest[8 b - t] the sample t steps
// older than it.
struct Decimators {
  const Row* newest;
  Row* out;
  const __m256d* taps;  // kernel[t] in every lane
};

// Each lane sums kernel[t] x[8 b + 7 - t] from +0.0, t = 0..16 in order, in
// double, and rounds the sum to float once; the widening back is exact.
inline void Decimate(const Decimators& d, int block) {
  const double* v = d.newest[block * kDecimation];
  __m256d acc = _mm256_setzero_pd();
#pragma GCC unroll 17
  for (int t = 0; t < kTaps; ++t) {
    acc = _mm256_add_pd(acc, _mm256_mul_pd(d.taps[t], _mm256_load_pd(v - kLanes * t)));
  }
  _mm256_store_pd(d.out[block], _mm256_cvtps_pd(_mm256_cvtpd_ps(acc)));
}

// Up to four full-rate quads with their states in registers; the pass is as
// long as one band's chain of dependent steps, and the decimated quads step
// once per eight samples beside them. Keeps lane 0 of the first quad. A pass
// that carries the decimators evaluates them at the top of each block,
// beside the full-rate chains, which do not read them; the decimated quads
// step on their outputs at the block's end.
template <int kQuads>
void RunFewQuads(Quad* full, Quad* decimated, int decimatedQuads, const Decimators* decimators,
                 float* keep, int n) {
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
    if (decimators != nullptr) Decimate(*decimators, block);
    for (int r = 0; r < kDecimation; ++r) {
      const int i = block * kDecimation + r;
      __m128 kept = _mm_setzero_ps();
#pragma GCC unroll 4
      for (int p = 0; p < kQuads; ++p) {
        const Quad& q = full[p];
        const __m128 y = StepQuad(_mm256_broadcast_sd(q.x + kLanes * i), q.c0, q.c1, q.c2,
                                  q.gate, s0[p], s1[p], magnitudes[p], counted[p]);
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

void RunFew(Quad* full, int fullQuads, Quad* decimated, int decimatedQuads,
            const Decimators* decimators, float* keep, int n) {
  switch (fullQuads) {
    case 1: RunFewQuads<1>(full, decimated, decimatedQuads, decimators, keep, n); break;
    case 2: RunFewQuads<2>(full, decimated, decimatedQuads, decimators, keep, n); break;
    case 3: RunFewQuads<3>(full, decimated, decimatedQuads, decimators, keep, n); break;
    default: RunFewQuads<4>(full, decimated, decimatedQuads, decimators, keep, n); break;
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

}  // namespace

// Four samples of the four rows at a time.
void WidenSideBySideAvx2(const float* const rows[kLanes], int count, BandRow* to) {
  for (int i = 0; i < count; i += 4) {
    __m128 r0 = _mm_loadu_ps(rows[0] + i);
    __m128 r1 = _mm_loadu_ps(rows[1] + i);
    __m128 r2 = _mm_loadu_ps(rows[2] + i);
    __m128 r3 = _mm_loadu_ps(rows[3] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm256_store_pd(to[i], _mm256_cvtps_pd(r0));
    _mm256_store_pd(to[i + 1], _mm256_cvtps_pd(r1));
    _mm256_store_pd(to[i + 2], _mm256_cvtps_pd(r2));
    _mm256_store_pd(to[i + 3], _mm256_cvtps_pd(r3));
  }
}

void WidenDecimatedAvx2(const BandChainInput* inputs, int count, int n, BandRow* to) {
  for (int b = 0; b < n / kDecimation; ++b) {
    for (int j = 0; j < count; ++j) {
      to[b][j] = static_cast<double>(inputs[j].decimated[b * kDecimation + kDecimation - 1]);
    }
  }
}

// An input's lane beyond `count` repeats input 0's samples: its full-rate and
// decimated values are computed but never read.
void RunBandChainsAvx2(const BandChainInput* inputs, int count, const float* kernel, float* keep,
                       int n) {
  alignas(32) Row line[kHistory + kMaxPass];
  alignas(32) Row decimated[kMaxDecimated];
  Row* block = line + kHistory;
  const bool decimate = inputs[0].history != nullptr;
  const float* rows[kLanes];
  for (int j = 0; j < kLanes; ++j) rows[j] = inputs[j < count ? j : 0].x;
  WidenSideBySideAvx2(rows, n, block);
  alignas(32) __m256d taps[kTaps];
  Decimators decimators = {block + kDecimation - 1, decimated, taps};
  if (decimate) {
    for (int j = 0; j < kLanes; ++j) rows[j] = inputs[j < count ? j : 0].history;
    WidenSideBySideAvx2(rows, kHistory, line);
    for (int t = 0; t < kTaps; ++t) taps[t] = _mm256_set1_pd(kernel[t]);
  } else {
    WidenDecimatedAvx2(inputs, count, n, decimated);
  }
  Quad full[kMaxQuads];
  Quad low[kMaxQuads];
  int fullQuads = 0;
  int lowQuads = 0;
  for (int j = 0; j < count; ++j) {
    const BandChainInput& in = inputs[j];
    fullQuads += PackQuads(full + fullQuads, in, &block[0][j], 0, in.fullRateBands);
    lowQuads += PackQuads(low + lowQuads, in, &decimated[0][j], in.fullRateBands, kBands);
  }
  // Passes of up to four full-rate quads, each with its share of the
  // decimated quads; the first keeps band 0 of the first input, and
  // evaluates the decimators for all of them.
  float unused[kMaxPass];
  const int passes = (fullQuads + kFewQuads - 1) / kFewQuads;
  int fullDone = 0;
  int lowDone = 0;
  for (int q = 0; q < passes; ++q) {
    const int fullHere = (fullQuads - fullDone) / (passes - q);
    const int lowHere = (lowQuads - lowDone) / (passes - q);
    RunFew(full + fullDone, fullHere, low + lowDone, lowHere,
           decimate && q == 0 ? &decimators : nullptr, q == 0 ? keep : unused, n);
    fullDone += fullHere;
    lowDone += lowHere;
  }
  for (int p = 0; p < fullQuads; ++p) UnpackQuad(full[p]);
  for (int p = 0; p < lowQuads; ++p) UnpackQuad(low[p]);
}

#endif  // __AVX2__ && !TAMBORIX_NO_SIMD
