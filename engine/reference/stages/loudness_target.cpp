// Loudness analysis of a group's leading channel: 16 band-pass sections, a
// gated mean magnitude per band weighted by a table chosen from the block's
// peak level, each compressed by the power law and counted by the samples
// that passed the gate; a mean-square correction and maxGain turn the total
// into targetGain. The low bands run on every eighth sample of the decimated
// block, the high bands at the full rate on the delayed block itself.
#include <cmath>

#include "engine/reference/stages/reciprocal_table.h"
#include "engine/reference/stages/stage_constants.h"
#include "engine/reference/stages/stages.h"

namespace oracle {

namespace {

// Level range by peak, inclusive at each lower bound; 0 is the loudest.
int LevelRange(float peak) {
  if (peak >= kRangeBound0) return 0;
  if (peak >= kRangeBound1) return 1;
  if (peak >= kRangeBound2) return 2;
  if (peak >= kRangeBound3) return 3;
  return 4;
}

// Adds one band's share to the loudness total: over the visited positions,
// the samples above both gates, their mean magnitude scaled and weighted,
// through the power law, times their count.
float AddBand(float total, const ChannelState& c, const float* y, int step, int n, float peak,
              float weight) {
  const float relativeGate = peak * kPeakRelativeGate;
  int counted = 0;
  double magnitudes = 0.0;
  for (int t = step - 1; t < n; t += step) {
    const float a = std::fabs(y[t]);
    if (a > relativeGate && a > c.gateThreshold) {
      counted = counted + 1;
      magnitudes = magnitudes + a;
    }
  }
  if (counted == 0) return total;
  const float sum = static_cast<float>(magnitudes);
  const float level = sum * Reciprocal(counted) * c.passScale * weight;
  const float compressed = static_cast<float>(PowerLaw(level));
  return static_cast<float>(total + static_cast<double>(counted) * compressed);
}

// Visits one band state word per call and flushes it to 0 when tiny.
void FlushSweep(ChannelState& c) {
  float* word = c.sweepList[c.sweepIndex];
  if (-kFlushBound < *word && *word < kFlushBound) *word = 0.0f;
  c.sweepIndex = c.sweepIndex + 1;
  if (c.sweepIndex == c.sweepCount) c.sweepIndex = 0;
}

}  // namespace

void EstimateTargetGain(ChannelParams& p, const float* x, const float* decimated, float* scratch,
                        int n) {
  ChannelState& c = *p.state;
  const float peak = c.peakLevel;

  const int range = LevelRange(peak);
  const float* weights = c.weightTables[kLevelRanges - 1 - range];
  c.selectedLevel = c.weightLevels[range];

  float total = 0.0f;
  if (c.gateThreshold > peak) {
    for (int i = 0; i < n; ++i) scratch[i] = 0.0f;
  } else {
    for (int m = kBandCount - 1; m >= c.fullRateBands; --m) {
      RunBandFilter(c.bandCoeffs[m], &c.bandState[2 * m], kDecimation, decimated, scratch, n);
      total = AddBand(total, c, scratch, kDecimation, n, peak, weights[m]);
    }
    for (int m = c.fullRateBands - 1; m >= 0; --m) {
      RunBandFilter(c.bandCoeffs[m], &c.bandState[2 * m], 1, x, scratch, n);
      total = AddBand(total, c, scratch, 1, n, peak, weights[m]);
    }
  }

  if (total > c.loudnessFloor) {
    float g = total;
    if (c.selectedLevel < c.meanSquare) g = total * (c.selectedLevel / c.meanSquare);
    if (p.maxGain < g) g = p.maxGain;
    c.targetGain = g;
  }
  if (c.activityFlag == 1) c.targetGain = kForcedTarget;

  FlushSweep(c);
}

}  // namespace oracle
