// Clear form: engine/reference/stages/normalizer.cpp.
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
//
// The gains of a block come from runs of the look-ahead search
// (lookahead_scan.h): from the block start or a hit, one sequence of partial
// sums of the step serves every sample up to the next hit, with one new
// addition and comparison per sample. The step stays the same after a hit,
// so each run starts from the corrected gain with the block's step. The
// outputs are then the gains times the inputs.
#include <cmath>
#include <cstdint>

#include "engine/kernels/kernels.h"
#include "engine/stages/lookahead_scan.h"
#include "engine/stages/reciprocal_table.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

namespace {

constexpr int kN = kBlockLength;
constexpr int kL = kLookAhead;
constexpr int kLastPosition = kN - 1 + kL - 1;  // the last sample's farthest look-ahead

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

// The gain of every sample of the block into gains[0..255] (which needs room
// for 269 floats), as the per-sample look-ahead loop sets them.
void BlockGains(ChannelState& c, const float* envelope, float* gains) {
  StartBlock(c);
  float g = c.normalizerGain;
  const float s = c.normalizerStep;
  int32_t hit = c.normalizerHit;
  int start = 0;
  while (start < kN) {
    const int e = lookahead::FindRunHit(envelope, gains, g, s, kNormalizerCeiling, start,
                                        kLastPosition);
    if (e < 0) {  // no hit up to the block end: every gain is its partial sum
      g = gains[kN - 1];
      hit = 0;
      break;
    }
    const int h = lookahead::HitSample(start, e);
    const int j = e - h;
    const float before = h > start ? gains[h - 1] : g;
    g = before - std::fabs(1.0f - before) * Reciprocal(j + 1);
    gains[h] = g;
    hit = 1;
    start = h + 1;
  }
  c.normalizerGain = g;
  c.normalizerHit = hit;
}

}  // namespace

void NormalizeChannel(ChannelParams& p, const float* x, float* y, const float* envelope) {
  float gains[kN + kL];
  BlockGains(*p.state, envelope, gains);
  block_ops::Multiply(gains, x, y, kN);
}

void NormalizePair(ChannelParams& first, const float* xA, const float* xB, float* yA, float* yB,
                   const float* envelope) {
  float gains[kN + kL];
  BlockGains(*first.state, envelope, gains);
  const uintptr_t a = reinterpret_cast<uintptr_t>(yA);
  const uintptr_t b = reinterpret_cast<uintptr_t>(yB);
  const uintptr_t span = kN * sizeof(float);
  if (a < b + span && b < a + span) {
    // Outputs that overlap (channel buffers shorter than a block): written
    // sample by sample, A before B, so that the later write wins as before.
    for (int i = 0; i < kN; ++i) {
      yA[i] = gains[i] * xA[i];
      yB[i] = gains[i] * xB[i];
    }
    return;
  }
  block_ops::Multiply(gains, xA, yA, kN);
  block_ops::Multiply(gains, xB, yB, kN);
}
