// The meter's three passes over its buffer of frames, in one plain form and
// in kernels for SSE2 and AVX2, chosen once when a meter is opened.
//
// The buffer holds frames `stride` floats apart, one channel to a lane and
// the lanes past the last channel zero. Every kernel gives exactly the
// numbers of the plain form: each lane performs the same IEEE operations in
// the same order; nothing is reassociated or fused. So the choice of kernels
// changes the speed and never a reading.
#ifndef TAMBORIX_LOUDNESS_METER_KERNELS_METER_KERNELS_H
#define TAMBORIX_LOUDNESS_METER_KERNELS_METER_KERNELS_H

#include <cstdint>

#include "loudness/meter/k_weighting.h"
#include "loudness/meter/true_peak.h"

namespace tamborix::meter {

constexpr int kMostLanes = 64;

// The K-weighting filters of every lane, in direct form I (the high-pass's
// input history is the shelf's output history), and the sum of the squared
// K-weighted samples since the sums were last cleared.
struct FilterState {
  alignas(32) double x1[kMostLanes], x2[kMostLanes];  // input
  alignas(32) double y1[kMostLanes], y2[kMostLanes];  // after the shelf
  alignas(32) double z1[kMostLanes], z2[kMostLanes];  // after the high-pass
  alignas(32) double energy[kMostLanes];
};

struct KernelSet {
  // Filters `frames` frames of lanes [first, end) (both even) and adds their
  // squares to state->energy.
  void (*filter)(const KWeighting& k, const float* x, int64_t frames, int stride, int first, int end,
                 FilterState* state);
  // The largest |x[i]|, i in [0, n) (0 for n = 0), and *nonFinite set to
  // nonzero where some x[i] is NaN or infinite (all exponent bits set).
  float (*peak)(const float* x, int64_t n, uint32_t* nonFinite);
  // The largest |y_p[i]| over the phases and i in [0, n), where x[i - k
  // stride] is sample k of output i's window (the kTapsPerPhase - 1 frames
  // before x[0] are read).
  float (*truePeak)(const Interpolator& f, const float* x, int64_t n, int stride);
};

enum class MeterKernels : int32_t {
  kPlain = 0,
  kSse2 = 1,
  kAvx2 = 2,
  kFastest = 3,  // the fastest that MeterKernelsAvailable allows
};

// Whether this build carries `kernels` and this processor runs them.
bool MeterKernelsAvailable(MeterKernels kernels);
// The set for `kernels` (kFastest resolved here, from the processor's flags);
// the plain set where the build or processor lacks the one asked for.
KernelSet KernelsFor(MeterKernels kernels);

// The plain form, and the kernels per instruction set.
void FilterPlain(const KWeighting& k, const float* x, int64_t frames, int stride, int first, int end,
                 FilterState* state);
float PeakPlain(const float* x, int64_t n, uint32_t* nonFinite);
float TruePeakPlain(const Interpolator& f, const float* x, int64_t n, int stride);
void FilterSse2(const KWeighting& k, const float* x, int64_t frames, int stride, int first, int end,
                FilterState* state);
float PeakSse2(const float* x, int64_t n, uint32_t* nonFinite);
float TruePeakSse2(const Interpolator& f, const float* x, int64_t n, int stride);
void FilterAvx2(const KWeighting& k, const float* x, int64_t frames, int stride, int first, int end,
                FilterState* state);
float PeakAvx2(const float* x, int64_t n, uint32_t* nonFinite);
float TruePeakAvx2(const Interpolator& f, const float* x, int64_t n, int stride);

}  // namespace tamborix::meter

#endif  // TAMBORIX_LOUDNESS_METER_KERNELS_METER_KERNELS_H
