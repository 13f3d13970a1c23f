#include "tools/file/quantizer.h"

#include <cmath>
#include <cstdint>

#include "tools/file/quantizer_kernels.h"
#include "tools/file/quantizer_loops.h"

// The packed loops are chosen as the engine chooses its kernels: built once
// per instruction set, in files of their own (quantizer_loops.h), and picked
// once at run time, the widest the processor runs. The wider files are
// built on x86-64 with GCC or Clang (TAMBORIX_QUANTIZER_WIDE);
// TAMBORIX_QUANTIZER_WIDEST caps the choice (0 the baseline, 1 AVX2), for
// the tests of each width.
#ifndef TAMBORIX_QUANTIZER_WIDEST
#define TAMBORIX_QUANTIZER_WIDEST 2
#endif

namespace tamborix {

#if TAMBORIX_QUANTIZER_WIDE
extern const QuantizerKernels kQuantizerKernelsAvx2;
extern const QuantizerKernels kQuantizerKernelsX86V4;
#endif

namespace {

// Any fixed value: the dither must not depend on the file, the time or the
// buffer size.
constexpr uint64_t kDitherSeed = UINT64_C(0x9E3779B97F4A7C15);
constexpr int kFloatMantissaBits = 24;
// Samples per stretch: the draws of a stretch first, then its samples.
constexpr int kStretch = 512;

bool Runs(QuantizerWidth width) {
  switch (width) {
    case QuantizerWidth::kBaseline: return true;
#if TAMBORIX_QUANTIZER_WIDE
    case QuantizerWidth::kAvx2: return __builtin_cpu_supports("avx2");
    case QuantizerWidth::kX86_64_V4: return __builtin_cpu_supports("x86-64-v4");
#endif
    default: return false;
  }
}

}  // namespace

const QuantizerKernels* QuantizerKernelsFor(QuantizerWidth width) {
  switch (width) {
    case QuantizerWidth::kBaseline: return &kThisFilesLoops;
#if TAMBORIX_QUANTIZER_WIDE
    case QuantizerWidth::kAvx2: return &kQuantizerKernelsAvx2;
    case QuantizerWidth::kX86_64_V4: return &kQuantizerKernelsX86V4;
#endif
    default: return nullptr;
  }
}

const QuantizerKernels& ChosenQuantizerKernels() {
  static const QuantizerKernels* const chosen = [] {
    for (int w = TAMBORIX_QUANTIZER_WIDEST; w > 0; --w) {
      const QuantizerWidth width = static_cast<QuantizerWidth>(w);
      if (QuantizerKernelsFor(width) != nullptr && Runs(width)) return QuantizerKernelsFor(width);
    }
    return QuantizerKernelsFor(QuantizerWidth::kBaseline);
  }();
  return *chosen;
}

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

// Stretch by stretch: each sample's draw (one per sample whenever the
// output is dithered, from splitmix64's state advanced once a draw), then
// the samples.
void Quantizer::Apply(float* samples, int64_t count) {
  if (bits_ == 0) return;
  const QuantizerGrid grid = {scale_, stepSize_, lowest_, highest_, clipAbove_};
  const QuantizerKernels& loops = ChosenQuantizerKernels();
  alignas(32) double draws[kStretch] = {};
  for (int64_t at = 0; at < count; at += kStretch) {
    const int n = count - at < kStretch ? static_cast<int>(count - at) : kStretch;
    if (dither_) {
      loops.draws(state_, draws, n);
      state_ += static_cast<uint64_t>(n) * kGolden;
    }
    clipped_ += loops.ontoGrid(grid, samples + at, draws, n);
  }
}

void ToPcm32(const float* samples, int32_t* pcm, int64_t count) {
  ChosenQuantizerKernels().toPcm32(samples, pcm, count);
}

}  // namespace tamborix
