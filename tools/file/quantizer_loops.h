// The quantizer's packed loops, written once in GCC's and Clang's vector
// extensions and built once per instruction set: by tools/file/quantizer.cpp
// for the baseline and by quantizer_avx2.cpp and quantizer_x86_64_v4.cpp
// with their own flags; quantizer.cpp picks the widest the processor runs,
// once (QuantizerLoopsFor). Each lane does the IEEE or integer operation
// the scalar form names (OntoGrid, Mix, Triangular), so every width gives
// the same values.
//
// Everything here has internal linkage, so that each file's copy is built
// with that file's flags alone: a shared inline function could be taken by
// the linker from a wider file and run on a processor without its
// instructions. Include it only from those three files.
#ifndef TAMBORIX_TOOLS_FILE_QUANTIZER_LOOPS_H
#define TAMBORIX_TOOLS_FILE_QUANTIZER_LOOPS_H

#include <cstdint>
#include <cstring>

#include "tools/file/quantizer_kernels.h"
#include "tools/file/rounding.h"

namespace tamborix {
namespace {

constexpr uint64_t kGolden = UINT64_C(0x9E3779B97F4A7C15);  // splitmix64's increment
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;
constexpr int kLanes = 4;

// Four lanes (GCC's and Clang's vector extensions).
typedef uint64_t Words __attribute__((vector_size(32)));
typedef int64_t Masks __attribute__((vector_size(32)));
typedef double Doubles __attribute__((vector_size(32)));
typedef float Floats __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));

// RoundToInteger (rounding.h) in this file's own copy.
inline double Round(double v) { return (v + kRoundingShift) - kRoundingShift; }

// splitmix64's mixing of one state into a 64-bit draw.
inline uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
  z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
  return z ^ (z >> 31);
}

// One draw, split into two uniform halves whose difference is triangular
// over two steps. The halves are subtracted as integers: the difference,
// below 2^32 in magnitude, and its scaling by a power of two are exact, so
// it is the difference of the scaled halves.
inline double Triangular(uint64_t z) {
  const int64_t difference = static_cast<int64_t>(z >> 32) - static_cast<int64_t>(z & 0xFFFFFFFFu);
  return static_cast<double>(difference) * kTwoToMinus32;
}

// draws[k] for the states state + (k + 1) x the increment, k = 0..n-1, four
// at a time. A 32-bit integer becomes a double exactly as the low bits of
// 2^52 + it; the two halves' difference is then exact as above.
void Draws(uint64_t state, double* draws, int n) {
  constexpr uint64_t kTwoTo52Bits = UINT64_C(0x4330000000000000);
  constexpr double kTwoTo52 = 4503599627370496.0;
  Words s = Words{1, 2, 3, 4} * kGolden + state;
  int k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    Words z = s;
    s += Words{} + kLanes * kGolden;
    z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
    z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
    z ^= z >> 31;
    const Doubles high = (Doubles)((z >> 32) | kTwoTo52Bits) - kTwoTo52;
    const Doubles low = (Doubles)((z & 0xFFFFFFFFu) | kTwoTo52Bits) - kTwoTo52;
    const Doubles d = (high - low) * kTwoToMinus32;
    std::memcpy(draws + k, &d, sizeof d);
  }
  for (; k < n; ++k) draws[k] = Triangular(Mix(state + static_cast<uint64_t>(k + 1) * kGolden));
}

// The grid's rule for one sample (the reference the packed loop follows):
// NaN to 0; beyond the grid clipped to its ends, counted where it is past
// clipAbove; off the grid rounded after the dither d, kept within the grid;
// on the grid kept as it is.
float OntoGrid(const QuantizerGrid& g, float sample, double d, int64_t& clipped) {
  double v = static_cast<double>(sample) * g.scale;
  if (__builtin_isnan(v)) v = 0;
  if (v > g.highest || v < g.lowest) {
    if (v > g.clipAbove || v < g.lowest) ++clipped;
    v = v > g.highest ? g.highest : g.lowest;
  } else if (v != Round(v)) {
    v = Round(v + d);
    if (v > g.highest) v = g.highest;
    if (v < g.lowest) v = g.lowest;
  }
  return static_cast<float>(v * g.step);
}

// The same rule four samples at a time, every case computed and each
// lane's case chosen: the values of OntoGrid. Returns the samples clipped.
int64_t StretchOntoGrid(const QuantizerGrid& g, float* x, const double* draws, int n) {
  const Doubles highest = Doubles{} + g.highest, lowest = Doubles{} + g.lowest;
  const Doubles shift = Doubles{} + kRoundingShift;
  Masks clips = {};
  int k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    Floats f;
    std::memcpy(&f, x + k, sizeof f);
    Doubles d;
    std::memcpy(&d, draws + k, sizeof d);
    Doubles v = __builtin_convertvector(f, Doubles) * g.scale;
    v = v == v ? v : Doubles{};  // NaN to 0
    const Masks above = v > highest;
    const Masks below = v < lowest;
    clips += (v > g.clipAbove) | below;  // -1 where counted
    Doubles dithered = ((v + d) + shift) - shift;
    dithered = dithered > highest ? highest : dithered;
    dithered = dithered < lowest ? lowest : dithered;
    Doubles out = v != (v + shift) - shift ? dithered : v;
    out = below ? lowest : out;
    out = above ? highest : out;
    f = __builtin_convertvector(out * g.step, Floats);
    std::memcpy(x + k, &f, sizeof f);
  }
  int64_t clipped = -(clips[0] + clips[1] + clips[2] + clips[3]);
  for (; k < n; ++k) x[k] = OntoGrid(g, x[k], draws[k], clipped);
  return clipped;
}

// The PCM integers, four at a time.
void StretchToPcm32(const float* samples, int32_t* pcm, int64_t count) {
  constexpr double kIntScale = 2147483648.0;  // 2^31
  const Doubles shift = Doubles{} + kRoundingShift;
  const Doubles top = Doubles{} + (kIntScale - 1), bottom = Doubles{} - kIntScale;
  int64_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Floats f;
    std::memcpy(&f, samples + i, sizeof f);
    Doubles v = ((__builtin_convertvector(f, Doubles) * kIntScale) + shift) - shift;
    v = v < bottom ? bottom : v;
    v = v > top ? top : v;
    const Ints n = __builtin_convertvector(v, Ints);
    std::memcpy(pcm + i, &n, sizeof n);
  }
  for (; i < count; ++i) {
    double v = Round(static_cast<double>(samples[i]) * kIntScale);
    v = v < -kIntScale ? -kIntScale : v;
    v = v > kIntScale - 1 ? kIntScale - 1 : v;
    pcm[i] = static_cast<int32_t>(v);
  }
}

// This file's loops.
constexpr QuantizerKernels kThisFilesLoops = {Draws, StretchOntoGrid, StretchToPcm32};

}  // namespace
}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_QUANTIZER_LOOPS_H
