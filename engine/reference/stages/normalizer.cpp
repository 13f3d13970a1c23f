// Look-ahead normalizer, the first gain stage. Within a block the gain ramps
// linearly towards its target; sample by sample it looks 14 samples ahead in
// the envelope and, where gain x envelope would exceed full scale, pulls the
// gain towards 1.0 by 1/(j + 1) of its distance, j being the distance of the
// peak. A block that starts right after a hit recovers at a slow fixed rate.
//
// Glossary of the state (first channel's record for a pair):
//   normalizerGain    gain carried from block to block
//   normalizerStep    per-sample increment of this block
//   normalizerHit     the last processed sample hit the ceiling
//   recoveryProgress  grows while consecutive blocks end in a hit
#include <cmath>

#include "engine/reference/stages/reciprocal_table.h"
#include "engine/reference/stages/stage_constants.h"
#include "engine/reference/stages/stages.h"

namespace oracle {

namespace {

constexpr int kN = kBlockLength;
constexpr int kL = kLookAhead;

void StartBlock(ChannelState& c) {
  const float d = c.normalizerTarget - c.normalizerGain;
  if (c.normalizerHit == 1) {
    const float a = (1.0f - c.recoveryProgress) * kNormalizerRecoveryRate;
    c.normalizerStep = a * d;
    c.recoveryProgress = c.recoveryProgress + a;
  } else {
    c.normalizerStep = c.normalizerRate * d;
    c.recoveryProgress = 0.0f;
  }
}

// Gain for the sample at envelope position i: one look-ahead over the next 14
// envelope values, a hit correction or one ramp step.
inline float NextGain(float g, float s, const float* envelope, int i, int32_t& hit) {
  float c = g;
  for (int j = 0; j < kL; ++j) {
    c = c + s;
    if (envelope[i + j] * c > kNormalizerCeiling) {
      hit = 1;
      return g - std::fabs(1.0f - g) * Reciprocal(j + 1);
    }
  }
  hit = 0;
  return g + s;
}

}  // namespace

void NormalizeChannel(ChannelParams& p, const float* x, float* y, const float* envelope) {
  ChannelState& c = *p.state;
  StartBlock(c);
  float g = c.normalizerGain;
  const float s = c.normalizerStep;
  int32_t hit = c.normalizerHit;
  for (int i = 0; i < kN; ++i) {
    g = NextGain(g, s, envelope, i, hit);
    y[i] = g * x[i];
  }
  c.normalizerGain = g;
  c.normalizerHit = hit;
}

void NormalizePair(ChannelParams& first, const float* xA, const float* xB, float* yA, float* yB,
                   const float* envelope) {
  ChannelState& c = *first.state;
  StartBlock(c);
  float g = c.normalizerGain;
  const float s = c.normalizerStep;
  int32_t hit = c.normalizerHit;
  for (int i = 0; i < kN; ++i) {
    g = NextGain(g, s, envelope, i, hit);
    yA[i] = g * xA[i];
    yB[i] = g * xB[i];
  }
  c.normalizerGain = g;
  c.normalizerHit = hit;
}

}  // namespace oracle
