// Ceiling-hit smoother of the leveling gain stage. Each hit of the look-ahead
// ceiling drops the gain curve abruptly; for an isolated hit the drop is
// replaced by a straight line, after the hit when more than 150 samples
// follow it, otherwise before it. Hits on consecutive samples give spans of 1
// and are left alone. Later hits see the changes made for earlier ones.
#include "tests/oracle/stages/reciprocal_table.h"
#include "tests/oracle/stages/stage_constants.h"
#include "tests/oracle/stages/stages.h"

namespace oracle {

namespace {

// Ramp of up to 150 samples starting at the hit p.
void RampAfterHit(float* G, const float* hitList, float lastLevelGain, int n, int h, int hits,
                  int p) {
  int span = h + 1 < hits ? static_cast<int>(hitList[h + 1]) - p : n - p - 1;
  if (span <= 1) return;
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
}

// Ramp of up to 150 samples ending at the hit p.
void RampBeforeHit(float* G, const float* hitList, int h, int p) {
  int span = kLongestSmoothingRamp;
  if (h > 0) {
    const int q = static_cast<int>(hitList[h - 1]);
    if (p - kLongestSmoothingRamp < q) {
      span = p - q;
      if (span <= 1) return;
    }
  }
  if (span > p) span = p;
  if (span < 1) return;  // a hit at sample 0 of a short block has nothing before it
  float slope = (G[p] - G[p - span]) * Reciprocal(span);
  if (G[p] - G[p - 1] >= 0.0f) slope = -slope;
  for (int k = 0; k <= span - 1; ++k) G[p - span + 1 + k] = G[p - span + k] + slope;
}

}  // namespace

void SmoothCeilingHits(float* gainCurve, const float* hitList, const ChannelParams& first, int n,
                       int hits) {
  const float lastLevelGain = first.state->lastLevelGain;
  for (int h = 0; h < hits; ++h) {
    const int p = static_cast<int>(hitList[h]);
    if (n - p - 1 > kLongestSmoothingRamp) {
      RampAfterHit(gainCurve, hitList, lastLevelGain, n, h, hits, p);
    } else {
      RampBeforeHit(gainCurve, hitList, h, p);
    }
  }
}

}  // namespace oracle
