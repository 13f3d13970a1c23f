#include "tools/quantizer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tamborix {

namespace {

// Any fixed value: the dither must not depend on the file, the time or the
// buffer size.
constexpr uint64_t kDitherSeed = UINT64_C(0x9E3779B97F4A7C15);
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;
constexpr int kFloatMantissaBits = 24;
// Samples per stretch: the draws of a stretch first, then its samples.
constexpr int kStretch = 512;

// Two samples side by side (GCC's and Clang's vector extensions: packed
// SSE2 on x86-64, NEON on ARM, plain code elsewhere). Each lane does the
// IEEE operation the scalar form names, so the values are the same.
typedef double Doubles __attribute__((vector_size(16)));
typedef int64_t Masks __attribute__((vector_size(16)));
typedef float Floats __attribute__((vector_size(8)));
typedef int32_t Ints __attribute__((vector_size(8)));

Doubles LoadPair(const float* x) {
  Floats f;
  std::memcpy(&f, x, sizeof f);
  return __builtin_convertvector(f, Doubles);
}

Doubles Splat(double v) { return Doubles{v, v}; }

Doubles RoundPair(Doubles v) { return (v + Splat(kRoundingShift)) - Splat(kRoundingShift); }

// The grid's rule for one sample (the reference the packed loop follows):
// NaN to 0; beyond the grid clipped to its ends, counted where it is past
// clipAbove; off the grid rounded after the dither d, kept within the grid;
// on the grid kept as it is.
struct Grid {
  double scale, step, lowest, highest, clipAbove;

  float One(float sample, double d, int64_t& clipped) const {
    double v = static_cast<double>(sample) * scale;
    if (std::isnan(v)) v = 0;
    if (v > highest || v < lowest) {
      if (v > clipAbove || v < lowest) ++clipped;
      v = v > highest ? highest : lowest;
    } else if (v != RoundToInteger(v)) {
      v = RoundToInteger(v + d);
      if (v > highest) v = highest;
      if (v < lowest) v = lowest;
    }
    return static_cast<float>(v * step);
  }

  // The same rule for two samples, every case computed and the lane's
  // case chosen: the values of One. Each lane of `clips` counts down the
  // samples of that lane that clipped.
  void Pair(float* x, Doubles d, Masks& clips) const {
    Doubles v = LoadPair(x) * Splat(scale);
    v = v == v ? v : Splat(0.0);  // NaN to 0
    const Masks above = v > Splat(highest);
    const Masks below = v < Splat(lowest);
    clips += (v > Splat(clipAbove)) | below;  // -1 where counted
    Doubles dithered = RoundPair(v + d);
    dithered = dithered > Splat(highest) ? Splat(highest) : dithered;
    dithered = dithered < Splat(lowest) ? Splat(lowest) : dithered;
    Doubles out = v != RoundPair(v) ? dithered : v;
    out = below ? Splat(lowest) : out;
    out = above ? Splat(highest) : out;
    const Floats f = __builtin_convertvector(out * Splat(step), Floats);
    std::memcpy(x, &f, sizeof f);
  }
};

}  // namespace

Quantizer::Quantizer(int bits, bool dither)
    : bits_(bits), dither_(dither && bits > 0 && bits <= kDitherMaxBits), state_(kDitherSeed) {
  if (bits_ > 0) {
    scale_ = std::ldexp(1.0, bits_ - 1);
    stepSize_ = 1.0 / scale_;  // exact: scale_ is a power of two
    lowest_ = -scale_;
    highest_ = scale_ - 1;
    clipAbove_ = bits_ > kFloatMantissaBits ? scale_ : highest_;
  }
}

// splitmix64: one 64-bit draw, split into two uniform halves whose
// difference is triangular over two steps. The halves are subtracted as
// integers: the difference, below 2^32 in magnitude, and its scaling by a
// power of two are exact, so it is the difference of the scaled halves.
inline double Draw(uint64_t& state) {
  uint64_t z = (state += UINT64_C(0x9E3779B97F4A7C15));
  z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
  z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
  z ^= z >> 31;
  const int64_t difference = static_cast<int64_t>(z >> 32) - static_cast<int64_t>(z & 0xFFFFFFFFu);
  return static_cast<double>(difference) * kTwoToMinus32;
}

// Stretch by stretch: each sample's draw (one per sample whenever the
// output is dithered), then the samples two at a time.
void Quantizer::Apply(float* samples, int64_t count) {
  if (bits_ == 0) return;
  const Grid grid = {scale_, stepSize_, lowest_, highest_, clipAbove_};
  alignas(16) double draws[kStretch] = {};
  uint64_t state = state_;
  int64_t clipped = 0;
  for (int64_t at = 0; at < count; at += kStretch) {
    const int n = count - at < kStretch ? static_cast<int>(count - at) : kStretch;
    if (dither_) {
      for (int k = 0; k < n; ++k) draws[k] = Draw(state);
    }
    float* x = samples + at;
    Masks clips = {0, 0};
    int k = 0;
    for (; k + 2 <= n; k += 2) grid.Pair(x + k, Doubles{draws[k], draws[k + 1]}, clips);
    for (; k < n; ++k) x[k] = grid.One(x[k], draws[k], clipped);
    clipped -= clips[0] + clips[1];
  }
  state_ = state;
  clipped_ += clipped;
}

void ToPcm32(const float* samples, int32_t* pcm, int64_t count) {
  constexpr double kIntScale = 2147483648.0;  // 2^31
  int64_t i = 0;
  for (; i + 2 <= count; i += 2) {
    Doubles v = RoundPair(LoadPair(samples + i) * Splat(kIntScale));
    v = v < Splat(-kIntScale) ? Splat(-kIntScale) : v;
    v = v > Splat(kIntScale - 1) ? Splat(kIntScale - 1) : v;
    const Ints n = __builtin_convertvector(v, Ints);
    std::memcpy(pcm + i, &n, sizeof n);
  }
  for (; i < count; ++i) {
    double v = RoundToInteger(static_cast<double>(samples[i]) * kIntScale);
    v = v < -kIntScale ? -kIntScale : v;
    v = v > kIntScale - 1 ? kIntScale - 1 : v;
    pcm[i] = static_cast<int32_t>(v);
  }
}

}  // namespace tamborix
