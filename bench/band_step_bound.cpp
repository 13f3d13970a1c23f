// What bounds the band recursions of the loudness analysis on this machine:
// the time of one step of the recursion
//   v = c0 x, y = float(s0 + v), s0 = float(s1 + c1 y), s1 = float(c2 y - v)
// with its gate, written as the engine's SSE2 and AVX2 passes write it,
// measured two ways: as one chain of dependent steps (the latency that a
// stereo block's single analysis waits on, step after step), and as many
// independent chains side by side (the throughput that bounds a surround
// block's many bands). From these it prints the floor each sets for a block
// of 256 samples with the analyses of stereo and of 7.1 at 48000 Hz.
//
//   tamborix_bench_band_bound        (run it pinned: taskset -c 2)
#include <immintrin.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr long kSteps = 20000000;
constexpr int kBlock = 256;
constexpr int kDecimation = 8;

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The engine's step on two bands (band_chains_sse2.cpp).
struct Pair {
  __m128d s0 = _mm_set1_pd(0.001), s1 = _mm_set1_pd(-0.002), magnitudes = _mm_setzero_pd();
  __m128i counted = _mm_setzero_si128();
};

inline void StepPair(Pair& p, __m128d x) {
  const __m128d c0 = _mm_set1_pd(0.25), c1 = _mm_set1_pd(1.5), c2 = _mm_set1_pd(-0.75);
  const __m128d gate = _mm_set1_pd(1e-6);
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  const __m128d v = _mm_mul_pd(c0, x);
  const __m128d y = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(p.s0, v)));
  p.s0 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(p.s1, _mm_mul_pd(c1, y))));
  p.s1 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(c2, y), v)));
  const __m128d a = _mm_and_pd(y, absMask);
  const __m128d pass = _mm_cmpgt_pd(a, gate);
  p.magnitudes = _mm_add_pd(p.magnitudes, _mm_and_pd(a, pass));
  p.counted = _mm_sub_epi64(p.counted, _mm_castpd_si128(pass));
}

// The engine's step on four bands (band_chains_avx2.cpp).
struct Quad {
  __m256d s0, s1, magnitudes;
  __m256i counted;
};

__attribute__((target("avx2"))) inline void StepQuad(Quad& q, __m256d x) {
  const __m256d c0 = _mm256_set1_pd(0.25), c1 = _mm256_set1_pd(1.5), c2 = _mm256_set1_pd(-0.75);
  const __m256d gate = _mm256_set1_pd(1e-6);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d v = _mm256_mul_pd(c0, x);
  const __m256d y = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(q.s0, v)));
  q.s0 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(q.s1, _mm256_mul_pd(c1, y))));
  q.s1 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(c2, y), v)));
  const __m256d a = _mm256_and_pd(y, absMask);
  const __m256d pass = _mm256_cmp_pd(a, gate, _CMP_GT_OS);
  q.magnitudes = _mm256_add_pd(q.magnitudes, _mm256_and_pd(a, pass));
  q.counted = _mm256_sub_epi64(q.counted, _mm256_castpd_si256(pass));
}

// A varying input that keeps the recursion away from zero and infinity.
inline double Input(long i) { return (i & 7) * 0.125 - 0.4375; }

// Seconds per step of kChains independent pairs.
template <int kChains>
double PairSteps() {
  Pair p[kChains];
  const double start = Seconds();
  for (long i = 0; i < kSteps; ++i) {
    const __m128d x = _mm_set1_pd(Input(i));
#pragma GCC unroll 8
    for (int k = 0; k < kChains; ++k) StepPair(p[k], x);
  }
  const double t = (Seconds() - start) / kSteps;
  double sink = 0;
  for (int k = 0; k < kChains; ++k) sink += _mm_cvtsd_f64(p[k].magnitudes);
  if (sink == 1.2345) std::puts("");
  return t;
}

template <int kChains>
__attribute__((target("avx2"))) double QuadSteps() {
  Quad q[kChains];
  for (Quad& one : q) {
    one.s0 = _mm256_set1_pd(0.001);
    one.s1 = _mm256_set1_pd(-0.002);
    one.magnitudes = _mm256_setzero_pd();
    one.counted = _mm256_setzero_si256();
  }
  const double start = Seconds();
  for (long i = 0; i < kSteps; ++i) {
    const __m256d x = _mm256_set1_pd(Input(i));
#pragma GCC unroll 8
    for (int k = 0; k < kChains; ++k) StepQuad(q[k], x);
  }
  const double t = (Seconds() - start) / kSteps;
  double sink = 0;
  for (int k = 0; k < kChains; ++k) sink += _mm256_cvtsd_f64(q[k].magnitudes);
  if (sink == 1.2345) std::puts("");
  return t;
}

template <typename F>
double Median(F f) {
  std::vector<double> v;
  for (int r = 0; r < 5; ++r) v.push_back(f());
  std::sort(v.begin(), v.end());
  return v[2];
}

}  // namespace

int main() {
  const double pairChain = Median(PairSteps<1>);
  const double pairMany = Median(PairSteps<8>) / 8;  // per pair-step
  std::printf("| measure | ns |\n|---|---:|\n");
  std::printf("| one chain of dependent steps, two bands (SSE2), per step | %.2f |\n", pairChain * 1e9);
  std::printf("| eight independent pairs (SSE2), per pair-step | %.2f |\n", pairMany * 1e9);
  const bool avx2 = __builtin_cpu_supports("avx2");
  double quadChain = 0, quadMany = 0;
  if (avx2) {
    quadChain = Median(QuadSteps<1>);
    quadMany = Median(QuadSteps<8>) / 8;
    std::printf("| one chain of dependent steps, four bands (AVX2), per step | %.2f |\n", quadChain * 1e9);
    std::printf("| eight independent quads (AVX2), per quad-step | %.2f |\n", quadMany * 1e9);
  }
  // A block's analyses at 48000 Hz: 16 bands per analysed channel, the
  // highest four on every sample, the other twelve on every eighth; stereo
  // analyses one channel, 7.1 with the side pair four.
  auto floors = [&](const char* layout, int analyses, double chain, double many, int lanes) {
    const double fullSteps = analyses * 4.0 / lanes * kBlock;
    const double lowSteps = analyses * 12.0 / lanes * (kBlock / kDecimation);
    const double latency = kBlock * chain;
    const double throughput = (fullSteps + lowSteps) * many;
    std::printf("| %s, %d lanes: latency floor %.2f us, throughput floor %.2f us per block |\n",
                layout, lanes, latency * 1e6, throughput * 1e6);
  };
  std::printf("\n| floor of the band passes of one block of 256 samples |\n|---|\n");
  floors("stereo", 1, pairChain, pairMany, 2);
  floors("7.1", 4, pairChain, pairMany, 2);
  if (avx2) {
    floors("stereo", 1, quadChain, quadMany, 4);
    floors("7.1", 4, quadChain, quadMany, 4);
  }
  return 0;
}
