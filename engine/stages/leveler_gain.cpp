// Clear form: engine/reference/stages/leveler_gain.cpp.
// Leveling gain stage, the last stage of every block. Per group it moves
// levelGain towards the target sample by sample, while a 14-sample look-ahead
// in the group's envelope keeps envelope x gain at or below 0.235; isolated
// ceiling hits are then smoothed into ramps where a ramp keeps that limit,
// and every channel of the group is multiplied by the gain curve and by 4,
// which brings the ceiling to 0.94 at the output. Held groups and the LFE
// channel are copied unchanged.
//
// Glossary of the per-group state (in the group's first channel):
//   levelGain      the group's gain, carried from block to block
//   levelStep      per-sample increment of this block; 0 after a hit
//   lastLevelGain  gain at the last sample of the previous block
// and in e0's record: levelRate, the per-sample approach coefficient.
//
// The gain curve comes from runs of the look-ahead search (lookahead_scan.h):
// from the block start to the first hit one sequence of partial sums of the
// step serves every sample; after a hit the step is 0, so every later run's
// partial sums are all the same value. That is the form of the builds with
// packed kernels for the look-ahead of 14; the per-sample loop (PlainGainCurve) is the plain
// form, the scalar build's for every look-ahead and pass length and the SIMD
// builds' for any look-ahead other than 14.
#include <cmath>
#include <cstring>

#include "engine/kernels/kernels.h"
#include "engine/stages/lookahead_scan.h"
#include "engine/stages/reciprocal_table.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

namespace {

// levelRate from the mode and the rate tag; anything else keeps the old one.
void SetLevelRate(ChannelState& e0, int32_t mode) {
  int rate;
  switch (e0.samplesPerMs) {
    case 32: rate = 0; break;
    case 44: rate = 1; break;
    case 48: rate = 2; break;
    default: return;
  }
  if (mode < 0 || mode > 2) return;
  e0.levelRate = kLevelRate[mode][rate];
}

struct Group {
  ChannelParams* first;
  ChannelParams* second;     // null for the centre
  int firstChannel;          // engine channels of the buffers and outputs
  int secondChannel;
  const int32_t* leaderFirst;  // in e0's record; null for the centre
  float rampScale;
  const float* envelope;
};

// Distance of the group's gain to the target it follows this block.
float GainDistance(const Group& group, const ChannelState& centre) {
  const ChannelState& a = *group.first->state;
  if (group.second == nullptr) return centre.targetGain - centre.levelGain;
  const ChannelState& leader = *group.leaderFirst == 1 ? a : *group.second->state;
  if (centre.peakLevel >= leader.peakLevel) return centre.targetGain - centre.levelGain;
  return leader.targetGain - a.levelGain;
}

// A hit pulls the gain down towards the ceiling by 1/(k + 1) of its distance,
// k being the distance of the peak. At or below 0.235 the gain stays: moving
// it by its distance below the ceiling would drive it through zero.
inline float HitGain(float g, int k) {
  return g > kLevelCeiling ? g - std::fabs(kLevelCeiling - g) * Reciprocal(k + 1) : g;
}

// The group's gain curve for this block by the per-sample loop, for any
// look-ahead and pass length: the plain form.
int PlainGainCurve(ChannelState& a, const float* envelope, float* gainCurve, float* hitList,
                   int n) {
  const int L = a.lookAheadLength;
  float g = a.levelGain;
  float step = a.levelStep;
  int hits = 0;
  for (int i = 0; i < n; ++i) {
    float c = g;
    bool hit = false;
    for (int k = 0; k < L; ++k) {
      c = c + step;
      if (envelope[i + k] * c > kLevelCeiling) {
        g = HitGain(g, k);
        step = 0.0f;
        hitList[hits] = static_cast<float>(i);
        hits = hits + 1;
        hit = true;
        break;
      }
    }
    if (!hit) g = g + step;
    gainCurve[i] = g;
  }
  a.levelGain = g;
  a.levelStep = step;
  return hits;
}

// Computes the group's gain curve for this block into curve, with the hit
// positions in hitList, and returns the number of hits: by runs of the
// look-ahead search in the SIMD builds at the look-ahead of 14, by the plain
// form otherwise. curve has room for the look-ahead of the block's last
// sample (kMaxPassLength + kLookAhead floats): the run scan writes its
// partial sums there, and the first n of them are the curve.
int ComputeGainCurve(ChannelState& a, const float* envelope, float* curve, float* hitList, int n,
                     EngineKernels kernels) {
  if (!kernels::kPackedBaseline || a.lookAheadLength != kLookAhead || n < 1 ||
      n > kMaxPassLength) {
    return PlainGainCurve(a, envelope, curve, hitList, n);
  }
  const int last = n - 1 + kLookAhead - 1;  // the last sample's farthest look-ahead
  float* chain = curve;
  float g = a.levelGain;
  float step = a.levelStep;
  int hits = 0;
  int start = 0;
  while (start < n) {
    const int e =
        lookahead::FindRunHit(envelope, chain, g, step, kLevelCeiling, start, last, kernels);
    if (e < 0) {  // no hit up to the block end: every gain is its partial sum
      g = chain[n - 1];
      break;
    }
    const int h = lookahead::HitSample(start, e);
    g = HitGain(h > start ? chain[h - 1] : g, e - h);
    chain[h] = g;
    step = 0.0f;
    hitList[hits] = static_cast<float>(h);
    hits = hits + 1;
    start = h + 1;
  }
  a.levelGain = g;
  a.levelStep = step;
  return hits;
}

// out = gainCurve * buffer * 4 (or the buffer itself for a held channel),
// then, when the block frame's output gains are folded in, times the trim and
// times the output gain: the same multiplications, each rounded, in order.
// A leveled channel is the one-channel pass of LeveledRows, whose curve row
// is the curve itself.
void WriteChannel(const ChannelState& c, float* gainCurve, const float* buffer, float* out, int n,
                  const LevelerOutput* post, int channel, EngineKernels kernels) {
  if (post != nullptr && !post->write) return;
  const bool held = c.holdFlag != 0;
  if (held && post == nullptr) {
    std::memcpy(out, buffer, n * sizeof(float));
    return;
  }
  const float trim = post != nullptr ? post->trim[channel] : 1.0f;
  const float gain = post != nullptr ? post->outputGain : 1.0f;
  if (held) {
    kernels::TrimAndGainInto(kernels, buffer, trim, gain, out, n);
    return;
  }
  LeveledRows rows;
  rows.curve = gainCurve;
  rows.curveRow = gainCurve;
  rows.in[0] = rows.in[1] = buffer;
  rows.out[0] = rows.out[1] = out;
  rows.channels = 1;
  rows.folded = post != nullptr;
  rows.trim[0] = rows.trim[1] = trim;
  rows.outputGain = gain;
  kernels::WriteLeveled(kernels, rows, n);
}

// One pass over the group's block writes its curve row and its outputs,
// where the curve copy and WriteChannel for each channel took a pass each.
// The floats are the same: each output sample is the same products of the
// same two values (the curve's and the delayed block's at that sample), in
// the same order, and the curve's row and the outputs are written with the
// same values. The curve is on the stack, its row and the delayed blocks lie
// apart in the workspace and the histories; an output row that is also a
// delayed block (a caller whose output rows are its input rows) is that
// channel's own, read at each sample before that sample is written, as
// WriteChannel does.
//
// The rows of that pass (kernels.h: WriteLeveled), for a group whose curve
// was computed and whose every channel is leveled and written; false for any
// other.
bool LeveledRowsOf(const Group& group, const float* curve, float* gainCurve,
                   float* const buffer[kEngineChannels], float* const out[kEngineChannels],
                   const LevelerOutput* post, LeveledRows& rows) {
  if (post != nullptr && !post->write) return false;
  if (group.second != nullptr && group.second->state->holdFlag != 0) return false;
  const int channel[2] = {group.firstChannel, group.secondChannel};
  rows.curve = curve;
  rows.curveRow = gainCurve;
  rows.channels = group.second != nullptr ? 2 : 1;
  rows.folded = post != nullptr;
  rows.outputGain = post != nullptr ? post->outputGain : 1.0f;
  for (int c = 0; c < 2; ++c) {
    rows.in[c] = buffer[channel[c]];
    rows.out[c] = out[channel[c]];
    rows.trim[c] = post != nullptr ? post->trim[channel[c]] : 1.0f;
  }
  return true;
}

void LevelGroup(const Group& group, bool active, const ChannelState& e0,
                const ChannelState& centre, float* const buffer[kEngineChannels],
                float* const out[kEngineChannels], float* gainCurve, float* hitList, int n,
                const LevelerOutput* post, EngineKernels kernels) {
  ChannelState& a = *group.first->state;
  if (active && a.holdFlag == 0) {
    // The curve is made in a row of its own that also holds the run scan's
    // look-ahead beyond the block, then kept in the workspace's row as the
    // outputs are written.
    float curve[kMaxPassLength + kLookAhead];
    float* G = n <= kMaxPassLength ? curve : gainCurve;
    a.levelStep = GainDistance(group, centre) * e0.levelRate * group.rampScale;
    const int hits = ComputeGainCurve(a, group.envelope, G, hitList, n, kernels);
    SmoothCeilingHits(G, hitList, group.envelope, *group.first, n, hits);
    a.lastLevelGain = G[n - 1];
    LeveledRows rows;
    if (G != gainCurve && LeveledRowsOf(group, G, gainCurve, buffer, out, post, rows)) {
      kernels::WriteLeveled(kernels, rows, n);
      return;
    }
    if (G != gainCurve) std::memcpy(gainCurve, G, n * sizeof(float));
  } else {
    // A group whose curve was not computed keeps its own gain as the last
    // value, not the curve another group left behind.
    a.lastLevelGain = a.levelGain;
  }
  if (post != nullptr && !active && post->write) {
    // The block frame silences a switched-off side pair.
    block_ops::Zero(out[group.firstChannel], n);
    block_ops::Zero(out[group.secondChannel], n);
  } else {
    WriteChannel(a, gainCurve, buffer[group.firstChannel], out[group.firstChannel], n, post,
                 group.firstChannel, kernels);
    if (group.second != nullptr) {
      WriteChannel(*group.second->state, gainCurve, buffer[group.secondChannel],
                   out[group.secondChannel], n, post, group.secondChannel, kernels);
    }
  }
}

}  // namespace

void ApplyLevelerGain(int n, const LevelerGroups& groups, float* const buffer[kEngineChannels],
                      float* const out[kEngineChannels], BlockWorkspace& workspace) {
  ChannelState& e0 = *groups.front->state;
  const ChannelState& centre = *groups.centre->state;
  SetLevelRate(e0, groups.mode);
  float* gainCurve = ScratchRow(workspace, 0, n);
  float* hitList = ScratchRow(workspace, 1, n);
  const bool sideOn = groups.sidePairOn;

  const Group front = {groups.front, groups.front2, kE0, kE1, &e0.frontLeaderFirst,
                       groups.front->frontRampScale, GroupEnvelope(workspace, kGroupFront, n)};
  const Group back = {groups.back, groups.back2, kE2, kE3, &e0.backLeaderFirst,
                      groups.back->backRampScale, GroupEnvelope(workspace, kGroupBack, n)};
  const Group centreGroup = {groups.centre, nullptr, kE4, kE4, nullptr,
                             groups.centre->centerRampScale,
                             GroupEnvelope(workspace, kGroupCentre, n)};
  const Group side = {groups.side, groups.side2, kE6, kE7, &e0.sideLeaderFirst,
                      groups.side->sideRampScale, GroupEnvelope(workspace, kGroupSide, n)};

  const LevelerOutput* post = groups.output;
  const EngineKernels kernels = groups.kernels;
  LevelGroup(front, true, e0, centre, buffer, out, gainCurve, hitList, n, post, kernels);
  LevelGroup(back, true, e0, centre, buffer, out, gainCurve, hitList, n, post, kernels);
  LevelGroup(centreGroup, true, e0, centre, buffer, out, gainCurve, hitList, n, post, kernels);
  if (post == nullptr) {
    std::memcpy(out[kE5], buffer[kE5], n * sizeof(float));
  } else if (post->write) {
    kernels::ScaleInto(kernels, buffer[kE5], post->outputGain, out[kE5], n);
  }
  LevelGroup(side, sideOn, e0, centre, buffer, out, gainCurve, hitList, n, post, kernels);
}
