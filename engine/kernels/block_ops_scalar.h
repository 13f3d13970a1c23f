// Clear form: the whole-block loops of engine/reference/stages/block_peak.cpp,
// first_delay.cpp, second_delay.cpp, normalizer.cpp and
// engine/reference/control/block_frame.cpp.
// Whole-block operations that several stages share, in their scalar form:
// the block peak, the magnitude envelope written or merged, scaling by a
// gain, the zero tests. The SSE2 forms (block_ops_sse2.h) give exactly these
// results and finish on these loops; kernels.h chooses between them.
#ifndef TAMBORIX_ENGINE_KERNELS_BLOCK_OPS_SCALAR_H
#define TAMBORIX_ENGINE_KERNELS_BLOCK_OPS_SCALAR_H

#include <cmath>
#include <cstdint>
#include <cstring>

// What a delay stage does with the magnitudes of the delayed signal.
enum class Envelope { kNone, kWrite, kMerge };

namespace block_ops_scalar {

// peak after `if (|x[i]| > peak) peak = |x[i]|` for i = 0..n-1.
inline float RaisePeak(float peak, const float* x, int n) {
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

// envelope[j] = |h[j]| for j = 0..n-1.
inline void WriteMagnitudes(const float* h, float* envelope, int n) {
  for (int j = 0; j < n; ++j) envelope[j] = std::fabs(h[j]);
}

// envelope[j] = |h[j]| where that is greater, j = 0..n-1.
inline void MergeMagnitudes(const float* h, float* envelope, int n) {
  for (int j = 0; j < n; ++j) {
    const float a = std::fabs(h[j]);
    if (a > envelope[j]) envelope[j] = a;
  }
}

// x[i] = x[i] * gain for i = 0..n-1.
inline void Scale(float* x, float gain, int n) {
  for (int i = 0; i < n; ++i) x[i] = x[i] * gain;
}

// y[i] = gain * x[i] for i = 0..n-1.
inline void ScaleInto(const float* x, float gain, float* y, int n) {
  for (int i = 0; i < n; ++i) y[i] = gain * x[i];
}

// The block frame's output treatment of one sample: (y * trim) * gain, two
// multiplications, each rounded, the trim first.
inline float TrimAndGain(float y, float trim, float gain) { return (y * trim) * gain; }

// y[i] = (x[i] * trim) * gain, x and y the same row or apart.
inline void TrimAndGainInto(const float* x, float trim, float gain, float* y, int n) {
  for (int i = 0; i < n; ++i) y[i] = TrimAndGain(x[i], trim, gain);
}

// y[i] = g[i] * x[i] for i = 0..n-1.
inline void Multiply(const float* g, const float* x, float* y, int n) {
  for (int i = 0; i < n; ++i) y[i] = g[i] * x[i];
}

// Whether a[i] - b[i] is exactly 0 for every i.
inline bool EqualFrames(const float* a, const float* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (!(a[i] - b[i] == 0.0f)) return false;
  }
  return true;
}

// Whether every x[i] is +0.0 or -0.0 (`signs` false), or exactly +0.0
// (`signs` true).
inline bool AllZero(const float* x, int n, bool signs = false) {
  const uint32_t mask = signs ? 0xffffffffu : 0x7fffffffu;
  for (int i = 0; i < n; ++i) {
    uint32_t b;
    std::memcpy(&b, x + i, sizeof b);
    if ((b & mask) != 0) return false;
  }
  return true;
}

// Whether every x[i] is exactly +0.0 (no bit set), i = 0..n-1.
inline bool AllPlusZero(const float* x, int n) { return AllZero(x, n, true); }

// envelope[j] = |h[j]| where that is greater, for a block h of +0.0 or -0.0:
// envelope[j] = 0 where 0 is greater.
inline void MergeZero(float* envelope, int count) {
  for (int j = 0; j < count; ++j) {
    if (0.0f > envelope[j]) envelope[j] = 0.0f;
  }
}

// x[0..count) = +0.0.
inline void Zero(float* x, int count) {
  for (int j = 0; j < count; ++j) x[j] = 0.0f;
}

}  // namespace block_ops_scalar

#endif  // TAMBORIX_ENGINE_KERNELS_BLOCK_OPS_SCALAR_H
