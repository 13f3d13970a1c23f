#include "tools/quantizer.h"

#include <cmath>
#include <cstdint>

namespace tamborix {

namespace {

// Any fixed value: the dither must not depend on the file, the time or the
// buffer size.
constexpr uint64_t kDitherSeed = UINT64_C(0x9E3779B97F4A7C15);
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;
constexpr int kFloatMantissaBits = 24;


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
// difference is triangular over two steps.
double Quantizer::Draw() {
  uint64_t z = (state_ += UINT64_C(0x9E3779B97F4A7C15));
  z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
  z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
  z ^= z >> 31;
  const double a = static_cast<double>(z >> 32) * kTwoToMinus32;
  const double b = static_cast<double>(z & 0xFFFFFFFFu) * kTwoToMinus32;
  return a - b;
}

void Quantizer::Apply(float* samples, int64_t count) {
  if (bits_ == 0) return;
  for (int64_t i = 0; i < count; ++i) {
    const double d = dither_ ? Draw() : 0.0;
    double v = static_cast<double>(samples[i]) * scale_;
    if (std::isnan(v)) v = 0;
    if (v > highest_ || v < lowest_) {
      // A float holds no 32-bit grid's top step: full scale there is the
      // highest step, not a clip.
      if (v > clipAbove_ || v < lowest_) ++clipped_;
      v = v > highest_ ? highest_ : lowest_;
    } else if (v != RoundToInteger(v)) {
      v = RoundToInteger(v + d);
      if (v > highest_) v = highest_;
      if (v < lowest_) v = lowest_;
    }
    samples[i] = static_cast<float>(v * stepSize_);
  }
}

}  // namespace tamborix
