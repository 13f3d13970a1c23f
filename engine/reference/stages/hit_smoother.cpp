// Ceiling-hit smoother of the leveling gain stage. Each hit of the look-ahead
// ceiling drops the gain curve abruptly; for an isolated hit the drop is
// replaced by a straight line, after the hit when more than 150 samples
// follow it, otherwise before it. Hits on consecutive samples give spans of 1
// and are left alone. Later hits see the changes made for earlier ones.
//
// A ramp may not lift the group over its ceiling: if at any sample the ramp
// wrote envelope x gain exceeds 0.235 (float product, strict comparison, the
// envelope value of that very sample), every sample it wrote goes back to
// the value it had before, and the hit keeps its drop as a hit that is not
// smoothed does. Without this, a loud onset right after a held block would
// pass at a gain near 1.0 for up to 150 samples, far over 0.94 at the output.
#include <cstring>

#include "engine/reference/stages/reciprocal_table.h"
#include "engine/reference/stages/stage_constants.h"
#include "engine/reference/stages/stages.h"

namespace oracle {

bool refuseRampsOverCeiling = true;

namespace {

// Ramp of up to 150 samples starting at the hit p; returns the number of
// samples written from p on (0: the hit is left alone).
int RampAfterHit(float* G, const float* hitList, float lastLevelGain, int n, int h, int hits,
                 int p) {
  int span = h + 1 < hits ? static_cast<int>(hitList[h + 1]) - p : n - p - 1;
  if (span <= 1) return 0;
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
  G[p] = a + slope;
  for (int k = 1; k <= span - 1; ++k) G[p + k] = G[p + k - 1] + slope;
  return span;
}

// Ramp of up to 150 samples ending at the hit p; returns the number of
// samples written up to p (0: the hit is left alone).
int RampBeforeHit(float* G, const float* hitList, int h, int p) {
  int span = kLongestSmoothingRamp;
  if (h > 0) {
    const int q = static_cast<int>(hitList[h - 1]);
    if (p - kLongestSmoothingRamp < q) {
      span = p - q;
      if (span <= 1) return 0;
    }
  }
  if (span > p) span = p;
  if (span < 1) return 0;  // a hit at sample 0 of a short block has nothing before it
  float slope = (G[p] - G[p - span]) * Reciprocal(span);
  if (G[p] - G[p - 1] >= 0.0f) slope = -slope;
  for (int k = 0; k <= span - 1; ++k) G[p - span + 1 + k] = G[p - span + k] + slope;
  return span;
}

bool OverCeiling(const float* G, const float* envelope, int first, int count) {
  for (int j = first; j < first + count; ++j) {
    if (envelope[j] * G[j] > kLevelCeiling) return true;
  }
  return false;
}

}  // namespace

void SmoothCeilingHits(float* gainCurve, const float* hitList, const float* envelope,
                       const ChannelParams& first, int n, int hits) {
  const float lastLevelGain = first.state->lastLevelGain;
  float saved[kLongestSmoothingRamp];
  for (int h = 0; h < hits; ++h) {
    const int p = static_cast<int>(hitList[h]);
    if (n - p - 1 > kLongestSmoothingRamp) {
      const int count = n - p < kLongestSmoothingRamp ? n - p : kLongestSmoothingRamp;
      std::memcpy(saved, gainCurve + p, count * sizeof(float));
      const int span = RampAfterHit(gainCurve, hitList, lastLevelGain, n, h, hits, p);
      if (refuseRampsOverCeiling && OverCeiling(gainCurve, envelope, p, span)) {
        std::memcpy(gainCurve + p, saved, span * sizeof(float));
      }
    } else {
      const int from = p - kLongestSmoothingRamp + 1 < 0 ? 0 : p - kLongestSmoothingRamp + 1;
      std::memcpy(saved, gainCurve + from, (p - from + 1) * sizeof(float));
      const int span = RampBeforeHit(gainCurve, hitList, h, p);
      if (refuseRampsOverCeiling && OverCeiling(gainCurve, envelope, p - span + 1, span)) {
        std::memcpy(gainCurve + p - span + 1, saved + (p - span + 1 - from),
                    span * sizeof(float));
      }
    }
  }
}

}  // namespace oracle
