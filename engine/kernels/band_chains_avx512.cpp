// Clear form: engine/reference/stages/loudness_target.cpp.
// The band recursions with AVX-512: eight bands side by side in one register
// of eight doubles, lanes 0-3 four bands of one analysed channel and lanes
// 4-7 four bands of the same or another channel, each lane doing exactly what
// the scalar recursion does for its band (the same multiplications,
// additions and roundings to float, in the same order; no fused operation).
// A 7.1 block's four analyses at 44100 or 48000 Hz have four full-rate bands
// each: two registers, where the AVX2 kernel takes four and SSE2 eight; the
// 512-bit conversions between double and float, which bound these passes,
// cost about as much per register as the 256-bit ones, so per band they
// cost about half (bench/band_step_bound.cpp measures both).
//
// Only AVX-512 Foundation instructions: the magnitudes are masked with
// integer AND, the gate's outcome is a mask register, and a band's sample
// that does not pass adds +0.0 (a zeroing move under the mask) as the other
// paths add the AND of the magnitude with a false comparison.
//
// Built with -mavx512f (and never with FMA), only for x86-64; in any other
// build this file is empty.
#if defined(__AVX512F__) && !defined(TAMBORIX_NO_SIMD)

#include "engine/kernels/band_chains.h"

#include <immintrin.h>

#include <cstdint>

namespace {

constexpr int kBands = 16;
constexpr int kHalfLanes = 4;  // bands of one channel in each half
constexpr int kLanes = 8;
constexpr int kDecimation = 8;
constexpr int kMaxPass = 512;
constexpr int kMaxInputs = 4;
constexpr int kMaxDecimated = kMaxPass / kDecimation;
// Quads (four bands of one input) of a block: the full-rate bands in up to
// two per input (five bands at 32000 Hz), the decimated ones in up to three.
constexpr int kMaxQuads = kMaxInputs * (kBands / kHalfLanes + 1);
constexpr int kMaxOctets = (kMaxQuads + 1) / 2;
constexpr int kFewOctets = 4;  // full-rate octets whose states stay in registers
constexpr int kTaps = 17;      // the decimator's kernel
constexpr int kHistory = kTaps - 1;  // samples before the block a decimated output reaches

// The inputs' blocks side by side: row i holds sample i of each input in its
// lane (a quad broadcasts its step's sample from its input's lane), after
// kHistory rows of the samples before the block where the kernel decimates.
using Row = BandRow;

// Four bands of one input: from `first` up to (not including) `end`.
struct Quad {
  const BandChainInput* input;
  const double* x;  // the input of step i at x[kMaxInputs i], widened
  int first, end;
};

// Two quads side by side, lanes 0-3 and 4-7; a band number of -1 marks an
// idle lane (zero coefficients on zero state: its values stay 0 and are
// never used).
struct alignas(64) Octet {
  __m512d c0, c1, c2, gate;
  __m512d s0, s1;  // the float state words, exactly as doubles
  __m512d magnitudes;
  __m512i counted;  // 64-bit counts
  const double* x[2];
  const BandChainInput* input[2];
  int band[kLanes];
};

// The input of step i: each half's sample in its four lanes.
inline __m512d InputOf(const Octet& o, int i) {
  return _mm512_insertf64x4(
      _mm512_castpd256_pd512(_mm256_broadcast_sd(o.x[0] + kMaxInputs * i)),
      _mm256_broadcast_sd(o.x[1] + kMaxInputs * i), 1);
}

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
    acc = _mm256_add_pd(acc, _mm256_mul_pd(d.taps[t], _mm256_load_pd(v - kMaxInputs * t)));
  }
  _mm256_store_pd(d.out[block], _mm256_cvtps_pd(_mm256_cvtpd_ps(acc)));
}

// One step of eight bands on input x. Returns y as floats.
inline __m256 StepOctet(__m512d x, __m512d c0, __m512d c1, __m512d c2, __m512d gate, __m512d& s0,
                        __m512d& s1, __m512d& magnitudes, __m512i& counted) {
  const __m512i absMask = _mm512_set1_epi64(0x7fffffffffffffffLL);
  const __m512d v = _mm512_mul_pd(c0, x);
  const __m256 yf = _mm512_cvtpd_ps(_mm512_add_pd(s0, v));
  const __m512d y = _mm512_cvtps_pd(yf);
  s0 = _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_add_pd(s1, _mm512_mul_pd(c1, y))));
  s1 = _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_sub_pd(_mm512_mul_pd(c2, y), v)));
  const __m512d a = _mm512_castsi512_pd(_mm512_and_epi64(_mm512_castpd_si512(y), absMask));
  const __mmask8 pass = _mm512_cmp_pd_mask(a, gate, _CMP_GT_OS);
  magnitudes = _mm512_add_pd(magnitudes, _mm512_maskz_mov_pd(pass, a));
  counted = _mm512_mask_add_epi64(counted, pass, counted, _mm512_set1_epi64(1));
  return yf;
}

inline void Step(Octet& o, int i) {
  StepOctet(InputOf(o, i), o.c0, o.c1, o.c2, o.gate, o.s0, o.s1, o.magnitudes, o.counted);
}

// Up to four full-rate octets with their states in registers, the
// decimated octets stepping once per eight samples beside them. Keeps lane 0
// of the first octet. A pass that carries the decimators evaluates them at
// the top of each block, beside the full-rate chains, which do not read
// them; the decimated octets step on their outputs at the block's end.
template <int kOctets>
void RunFewOctets(Octet* full, Octet* decimated, int decimatedOctets,
                  const Decimators* decimators, float* keep, int n) {
  __m512d s0[kOctets], s1[kOctets], magnitudes[kOctets];
  __m512i counted[kOctets];
#pragma GCC unroll 4
  for (int p = 0; p < kOctets; ++p) {
    s0[p] = full[p].s0;
    s1[p] = full[p].s1;
    magnitudes[p] = full[p].magnitudes;
    counted[p] = full[p].counted;
  }
  for (int block = 0; block < n / kDecimation; ++block) {
    if (decimators != nullptr) Decimate(*decimators, block);
    for (int r = 0; r < kDecimation; ++r) {
      const int i = block * kDecimation + r;
      __m256 kept = _mm256_setzero_ps();
#pragma GCC unroll 4
      for (int p = 0; p < kOctets; ++p) {
        const Octet& o = full[p];
        const __m256 y = StepOctet(InputOf(o, i), o.c0, o.c1, o.c2, o.gate, s0[p], s1[p],
                                   magnitudes[p], counted[p]);
        if (p == 0) kept = y;
      }
      _mm_store_ss(keep + i, _mm256_castps256_ps128(kept));
    }
    for (int p = 0; p < decimatedOctets; ++p) Step(decimated[p], block);
  }
#pragma GCC unroll 4
  for (int p = 0; p < kOctets; ++p) {
    full[p].s0 = s0[p];
    full[p].s1 = s1[p];
    full[p].magnitudes = magnitudes[p];
    full[p].counted = counted[p];
  }
}

void RunFew(Octet* full, int fullOctets, Octet* decimated, int decimatedOctets,
            const Decimators* decimators, float* keep, int n) {
  switch (fullOctets) {
    case 1: RunFewOctets<1>(full, decimated, decimatedOctets, decimators, keep, n); break;
    case 2: RunFewOctets<2>(full, decimated, decimatedOctets, decimators, keep, n); break;
    case 3: RunFewOctets<3>(full, decimated, decimatedOctets, decimators, keep, n); break;
    default: RunFewOctets<4>(full, decimated, decimatedOctets, decimators, keep, n); break;
  }
}

// The quads of one input's bands from `first` up to (not including) `end`.
int AddQuads(Quad* quads, const BandChainInput& in, const double* x, int first, int end) {
  int count = 0;
  for (int m = first; m < end; m += kHalfLanes) {
    quads[count++] = {&in, x, m, m + kHalfLanes < end ? m + kHalfLanes : end};
  }
  return count;
}

// Two quads (the second may be null: an idle half) into one octet.
void PackOctet(Octet& o, const Quad& low, const Quad* high) {
  alignas(64) double c0[kLanes] = {}, c1[kLanes] = {}, c2[kLanes] = {};
  alignas(64) double s0[kLanes] = {}, s1[kLanes] = {}, gate[kLanes] = {};
  const Quad* halves[2] = {&low, high};
  for (int h = 0; h < 2; ++h) {
    const Quad* q = halves[h] != nullptr ? halves[h] : &low;
    o.x[h] = q->x;
    o.input[h] = q->input;
    for (int l = 0; l < kHalfLanes; ++l) {
      const int lane = h * kHalfLanes + l;
      gate[lane] = q->input->gate;
      const int band = halves[h] != nullptr && q->first + l < q->end ? q->first + l : -1;
      o.band[lane] = band;
      if (band < 0) continue;
      const BandChainInput& in = *q->input;
      c0[lane] = in.coeffs[band][0];
      c1[lane] = in.coeffs[band][1];
      c2[lane] = in.coeffs[band][2];
      s0[lane] = in.state[2 * band];
      s1[lane] = in.state[2 * band + 1];
    }
  }
  o.c0 = _mm512_load_pd(c0);
  o.c1 = _mm512_load_pd(c1);
  o.c2 = _mm512_load_pd(c2);
  o.s0 = _mm512_load_pd(s0);
  o.s1 = _mm512_load_pd(s1);
  o.gate = _mm512_load_pd(gate);
  o.magnitudes = _mm512_setzero_pd();
  o.counted = _mm512_setzero_si512();
}

// Quads two to an octet, in order.
int PackOctets(Octet* octets, const Quad* quads, int count) {
  int made = 0;
  for (int q = 0; q < count; q += 2) {
    PackOctet(octets[made++], quads[q], q + 1 < count ? &quads[q + 1] : nullptr);
  }
  return made;
}

void UnpackOctet(const Octet& o) {
  alignas(64) double s0[kLanes], s1[kLanes], magnitudes[kLanes];
  alignas(64) int64_t counted[kLanes];
  _mm512_store_pd(s0, o.s0);
  _mm512_store_pd(s1, o.s1);
  _mm512_store_pd(magnitudes, o.magnitudes);
  _mm512_store_si512(counted, o.counted);
  for (int l = 0; l < kLanes; ++l) {
    const int m = o.band[l];
    if (m < 0) continue;
    const BandChainInput& in = *o.input[l / kHalfLanes];
    // The state words are floats held as doubles: the conversion is exact.
    in.state[2 * m] = static_cast<float>(s0[l]);
    in.state[2 * m + 1] = static_cast<float>(s1[l]);
    in.magnitudes[m] = magnitudes[l];
    in.counted[m] = static_cast<int>(counted[l]);
  }
}

}  // namespace

// An input's lane beyond `count` repeats input 0's samples: its full-rate and
// decimated values are computed but never read.
void RunBandChainsAvx512(const BandChainInput* inputs, int count, const float* kernel,
                         float* keep, int n) {
  alignas(64) Row line[kHistory + kMaxPass];
  alignas(64) Row decimated[kMaxDecimated];
  Row* block = line + kHistory;
  const bool decimate = inputs[0].history != nullptr;
  const float* rows[kMaxInputs];
  for (int j = 0; j < kMaxInputs; ++j) rows[j] = inputs[j < count ? j : 0].x;
  WidenSideBySideAvx2(rows, n, block);
  alignas(32) __m256d taps[kTaps];
  Decimators decimators = {block + kDecimation - 1, decimated, taps};
  if (decimate) {
    for (int j = 0; j < kMaxInputs; ++j) rows[j] = inputs[j < count ? j : 0].history;
    WidenSideBySideAvx2(rows, kHistory, line);
    for (int t = 0; t < kTaps; ++t) taps[t] = _mm256_set1_pd(kernel[t]);
  } else {
    WidenDecimatedAvx2(inputs, count, n, decimated);
  }
  Quad fullQuads[kMaxQuads], lowQuads[kMaxQuads];
  int fullCount = 0;
  int lowCount = 0;
  for (int j = 0; j < count; ++j) {
    const BandChainInput& in = inputs[j];
    fullCount += AddQuads(fullQuads + fullCount, in, &block[0][j], 0, in.fullRateBands);
    lowCount += AddQuads(lowQuads + lowCount, in, &decimated[0][j], in.fullRateBands, kBands);
  }
  Octet full[kMaxOctets];
  Octet low[kMaxOctets];
  const int fullOctets = PackOctets(full, fullQuads, fullCount);
  const int lowOctets = PackOctets(low, lowQuads, lowCount);

  // Passes of up to four full-rate octets, each with its share of the
  // decimated octets; the first keeps band 0 of the first input, and
  // evaluates the decimators for all of them.
  float unused[kMaxPass];
  const int passes = (fullOctets + kFewOctets - 1) / kFewOctets;
  int fullDone = 0;
  int lowDone = 0;
  for (int q = 0; q < passes; ++q) {
    const int fullHere = (fullOctets - fullDone) / (passes - q);
    const int lowHere = (lowOctets - lowDone) / (passes - q);
    RunFew(full + fullDone, fullHere, low + lowDone, lowHere,
           decimate && q == 0 ? &decimators : nullptr, q == 0 ? keep : unused, n);
    fullDone += fullHere;
    lowDone += lowHere;
  }
  for (int p = 0; p < fullOctets; ++p) UnpackOctet(full[p]);
  for (int p = 0; p < lowOctets; ++p) UnpackOctet(low[p]);
}

#endif  // __AVX512F__ && !TAMBORIX_NO_SIMD
