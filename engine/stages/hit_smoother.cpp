// Clear form: engine/reference/stages/hit_smoother.cpp.
// Ceiling-hit smoother of the leveling gain stage. Each hit of the look-ahead
// ceiling drops the gain curve abruptly; for an isolated hit the drop is
// replaced by a straight line, after the hit when more than 150 samples
// follow it, otherwise before it. Hits on consecutive samples give spans of 1
// and are left alone. Later hits see the changes made for earlier ones.
//
// A ramp may not lift the group over its ceiling. A line from the gain before
// a hit to the gain after it keeps the gain near the old value for up to 150
// samples, and when the hit was a loud onset (a group coming back from a
// held block with gain 1.0, an onset at the block's first sample) those
// samples would leave the stage far above 0.94. So a ramp is refused when at
// any sample it wrote envelope x gain exceeds 0.235, by the same float
// product and strict comparison as the look-ahead, with the envelope value of
// that very sample (distance 0): the curve keeps its drop there, as for a
// hit that is not smoothed.
#include "engine/stages/reciprocal_table.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

namespace {

// A straight line over count samples from first on: each value is the one
// before plus slope, base being the value before the first.
struct Ramp {
  int first;
  int count;  // 0: the hit is left alone
  float base;
  float slope;
};

constexpr Ramp kNoRamp = {0, 0, 0.0f, 0.0f};

// Ramp of up to 150 samples starting at the hit p.
Ramp RampAfterHit(const float* G, const float* hitList, float lastLevelGain, int n, int h,
                  int hits, int p) {
  int span = h + 1 < hits ? static_cast<int>(hitList[h + 1]) - p : n - p - 1;
  if (span <= 1) return kNoRamp;
  if (span > kLongestSmoothingRamp) span = kLongestSmoothingRamp;
  if (span > n - p) span = n - p;
  float a;
  float b;
  if (p >= 1) {
    a = G[p - 1];
    b = G[p + span - 1];
  } else {
    a = lastLevelGain;
    b = G[span];
  }
  float slope = (b - a) * Reciprocal(span);
  if (G[p] - a >= 0.0f) slope = -slope;
  return {p, span, a, slope};
}

// Ramp of up to 150 samples ending at the hit p.
Ramp RampBeforeHit(const float* G, const float* hitList, int h, int p) {
  int span = kLongestSmoothingRamp;
  if (h > 0) {
    const int q = static_cast<int>(hitList[h - 1]);
    if (p - kLongestSmoothingRamp < q) {
      span = p - q;
      if (span <= 1) return kNoRamp;
    }
  }
  if (span > p) span = p;
  if (span < 1) return kNoRamp;  // a hit at sample 0 of a short block has nothing before it
  float slope = (G[p] - G[p - span]) * Reciprocal(span);
  if (G[p] - G[p - 1] >= 0.0f) slope = -slope;
  return {p - span + 1, span, G[p - span], slope};
}

// Whether the ramp would put envelope x gain over the ceiling anywhere.
bool LiftsOverCeiling(const Ramp& ramp, const float* envelope) {
  float g = ramp.base;
  for (int k = 0; k < ramp.count; ++k) {
    g = g + ramp.slope;
    if (envelope[ramp.first + k] * g > kLevelCeiling) return true;
  }
  return false;
}

void WriteRamp(const Ramp& ramp, float* G) {
  float g = ramp.base;
  for (int k = 0; k < ramp.count; ++k) {
    g = g + ramp.slope;
    G[ramp.first + k] = g;
  }
}

}  // namespace

void SmoothCeilingHits(float* gainCurve, const float* hitList, const float* envelope,
                       const ChannelParams& first, int n, int hits) {
  const float lastLevelGain = first.state->lastLevelGain;
  for (int h = 0; h < hits; ++h) {
    const int p = static_cast<int>(hitList[h]);
    const Ramp ramp = n - p - 1 > kLongestSmoothingRamp
                          ? RampAfterHit(gainCurve, hitList, lastLevelGain, n, h, hits, p)
                          : RampBeforeHit(gainCurve, hitList, h, p);
    if (!LiftsOverCeiling(ramp, envelope)) WriteRamp(ramp, gainCurve);
  }
}
