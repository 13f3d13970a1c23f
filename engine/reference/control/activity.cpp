// Activity measures: how busy a waveform is, as one number. It adds the rate
// of strict local extrema, the rate of upward zero crossings, and a weighted
// count of sample pairs of opposite sign, taken between the two channels of a
// pair, or between a frame and its own time-reversed, negated copy. A high
// value (above 0.575) marks a waveform the normalizer and the loudness
// analysis should not chase.
#include "engine/reference/control/control.h"

namespace oracle {

namespace {

struct SignTerm {
  float positive;  // p > 0 and q < 0
  float negative;  // p < 0 and q > 0
};

// q[i] = mirrored ? -p[n - 1 - i] : other[i].
SignTerm SignTermOf(const float* p, const float* other, bool mirrored, int n, float w) {
  int positive = 0;
  int negative = 0;
  for (int i = 0; i < n; ++i) {
    const float q = mirrored ? -p[n - 1 - i] : other[i];
    if (p[i] > 0.0f && q < 0.0f) positive = positive + 1;
    if (p[i] < 0.0f && q > 0.0f) negative = negative + 1;
  }
  return {w * static_cast<float>(positive), w * static_cast<float>(negative)};
}

int Extrema(const float* y, int n) {
  int count = 0;
  for (int i = 1; i <= n - 2; ++i) {
    if ((y[i - 1] < y[i] && y[i + 1] < y[i]) || (y[i - 1] > y[i] && y[i + 1] > y[i])) {
      count = count + 1;
    }
  }
  return count;
}

int UpwardCrossings(const float* y, int n) {
  int count = 0;
  for (int i = 1; i <= n - 2; ++i) {
    if (y[i - 1] < 0.0f && y[i] > 0.0f) count = count + 1;
  }
  return count;
}

// Sums the three terms in their order (extrema, crossings, negative and
// positive sign splits) in double and stores the results.
void StoreMeasure(ChannelBank& k, SignTerm sign, const float* y, int n) {
  k.signSplitPositive = sign.positive;
  k.signSplitNegative = sign.negative;
  const double extremaRate = static_cast<double>(Extrema(y, n)) / n;
  const double crossingRate = static_cast<double>(UpwardCrossings(y, n)) / n;
  k.activityMeasure = static_cast<float>(extremaRate + crossingRate + sign.negative + sign.positive);
}

}  // namespace

void MeasureChannelActivity(EngineState& s, const float* x) {
  const ChannelState& e0 = *Params(s, kE0).state;
  const int n = e0.passLength;
  StoreMeasure(*s.channelBank, SignTermOf(x, nullptr, true, n, e0.signWeight), x, n);
}

void MeasurePairActivity(EngineState& s, const float* a, const float* b, float levelA,
                         float levelB) {
  const ChannelState& e0 = *Params(s, kE0).state;
  const int n = e0.passLength;
  bool equal = true;
  for (int i = 0; i < n && equal; ++i) equal = a[i] - b[i] == 0.0f;
  const SignTerm sign = SignTermOf(a, b, equal, n, e0.signWeight);
  StoreMeasure(*s.channelBank, sign, levelB < levelA ? a : b, n);
}

}  // namespace oracle
