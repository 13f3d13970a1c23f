// Clear form: engine/reference/control/activity.cpp.
// Activity measures: how busy a waveform is, as one number. It adds the rate
// of strict local extrema, the rate of upward zero crossings, and a weighted
// count of sample pairs of opposite sign, taken between the two channels of a
// pair, or between a frame and its own time-reversed, negated copy. A high
// value (above 0.575) marks a waveform the normalizer and the loudness
// analysis should not chase.
//
// The three counts are integers, so any order of counting gives them; the
// packed kernels compare four (SSE2) or eight (AVX2) samples at a time and
// count the sign pairs and the turns in one loop
// (kernels/activity_counts_sse2.h).
#include "engine/control/activity.h"
#include "engine/control/control.h"
#include "engine/kernels/kernels.h"

namespace {

// The four integer counts of a measure.
struct ActivityCounts {
  int positive = 0;  // sign pairs p > 0 and q < 0
  int negative = 0;  // sign pairs p < 0 and q > 0
  int extrema = 0;   // strict local extrema of y
  int crossings = 0; // upward zero crossings of y
};

// The counts from sign pair i and turn t on, one sample at a time.
ActivityCounts Finish(ActivityCounts counts, const float* p, const float* other, bool mirrored,
                      const float* y, int n, int i, int t) {
  for (; i < n; ++i) {
    const float q = mirrored ? -p[n - 1 - i] : other[i];
    if (p[i] > 0.0f && q < 0.0f) counts.positive = counts.positive + 1;
    if (p[i] < 0.0f && q > 0.0f) counts.negative = counts.negative + 1;
  }
  for (; t <= n - 2; ++t) {
    if ((y[t - 1] < y[t] && y[t + 1] < y[t]) || (y[t - 1] > y[t] && y[t + 1] > y[t])) {
      counts.extrema = counts.extrema + 1;
    }
    if (y[t - 1] < 0.0f && y[t] > 0.0f) counts.crossings = counts.crossings + 1;
  }
  return counts;
}

// The sign pairs of p against q (q[i] = mirrored ? -p[n - 1 - i] :
// other[i]) over i = 0..n-1, and the strict local extrema and upward zero
// crossings of y over i = 1..n-2: the packed part on the chosen kernels
// (kernels.h), which count four or eight samples at a time, then the rest
// of each range one sample at a time.
ActivityCounts CountActivity(EngineKernels kernels, const float* p, const float* other,
                             bool mirrored, const float* y, int n) {
  const PackedActivity packed = kernels::CountActivityPacked(kernels, p, other, mirrored, y, n);
  const ActivityCounts counts = {packed.positive, packed.negative, packed.extrema,
                                 packed.crossings};
  return Finish(counts, p, other, mirrored, y, n, packed.signsDone, packed.turnsDone);
}

// Weighs the sign pairs, sums the three terms in their order (extrema,
// crossings, negative and positive sign splits) in double and stores the
// results.
void StoreMeasure(ChannelBank& k, const ActivityCounts& counts, float w, int n) {
  const float positive = w * static_cast<float>(counts.positive);
  const float negative = w * static_cast<float>(counts.negative);
  k.signSplitPositive = positive;
  k.signSplitNegative = negative;
  const double extremaRate = static_cast<double>(counts.extrema) / n;
  const double crossingRate = static_cast<double>(counts.crossings) / n;
  k.activityMeasure = static_cast<float>(extremaRate + crossingRate + negative + positive);
}

}  // namespace

void MeasureChannelActivity(EngineState& s, const float* x) {
  MeasureChannelActivityOn(EngineKernels::kBaseline, s, x);
}

void MeasurePairActivity(EngineState& s, const float* a, const float* b, float levelA,
                         float levelB) {
  MeasurePairActivityOn(EngineKernels::kBaseline, s, a, b, levelA, levelB);
}

void MeasureChannelActivityOn(EngineKernels kernels, EngineState& s, const float* x) {
  const ChannelState& e0 = *Params(s, kE0).state;
  const int n = e0.passLength;
  StoreMeasure(*s.channelBank, CountActivity(kernels, x, nullptr, true, x, n), e0.signWeight, n);
}

void MeasurePairActivityOn(EngineKernels kernels, EngineState& s, const float* a, const float* b,
                           float levelA, float levelB) {
  const ChannelState& e0 = *Params(s, kE0).state;
  const int n = e0.passLength;
  const bool equal = block_ops::EqualFrames(a, b, n);
  const ActivityCounts counts = CountActivity(kernels, a, b, equal, levelB < levelA ? a : b, n);
  StoreMeasure(*s.channelBank, counts, e0.signWeight, n);
}
