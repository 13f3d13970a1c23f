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
#include <cmath>
#include <cstring>

#include "engine/reference/stages/reciprocal_table.h"
#include "engine/reference/stages/stage_constants.h"
#include "engine/reference/stages/stages.h"

namespace oracle {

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

// Computes the group's gain curve for this block into gainCurve, with the hit
// positions in hitList, and returns the number of hits.
int ComputeGainCurve(ChannelState& a, const float* envelope, float* gainCurve, float* hitList,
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
        // A hit pulls the gain down towards the ceiling by 1/(k + 1) of its
        // distance. At or below 0.235 the gain stays: moving it by its
        // distance below the ceiling would drive it through zero.
        if (g > kLevelCeiling) g = g - std::fabs(kLevelCeiling - g) * Reciprocal(k + 1);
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

void WriteChannel(const ChannelState& c, const float* gainCurve, const float* buffer, float* out,
                  int n) {
  if (c.holdFlag != 0) {
    std::memcpy(out, buffer, n * sizeof(float));
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = gainCurve[i] * buffer[i] * kOutputFactor;
}

void LevelGroup(const Group& group, bool active, const ChannelState& e0,
                const ChannelState& centre, float* const buffer[kEngineChannels],
                float* const out[kEngineChannels], float* gainCurve, float* hitList, int n) {
  ChannelState& a = *group.first->state;
  bool computed = false;
  if (active && a.holdFlag == 0) {
    a.levelStep = GainDistance(group, centre) * e0.levelRate * group.rampScale;
    const int hits = ComputeGainCurve(a, group.envelope, gainCurve, hitList, n);
    SmoothCeilingHits(gainCurve, hitList, group.envelope, *group.first, n, hits);
    computed = true;
  }
  WriteChannel(a, gainCurve, buffer[group.firstChannel], out[group.firstChannel], n);
  if (group.second != nullptr) {
    WriteChannel(*group.second->state, gainCurve, buffer[group.secondChannel],
                 out[group.secondChannel], n);
  }
  // A group whose curve was not computed keeps its own gain as the last
  // value, not the curve another group left behind.
  a.lastLevelGain = computed ? gainCurve[n - 1] : a.levelGain;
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

  LevelGroup(front, true, e0, centre, buffer, out, gainCurve, hitList, n);
  LevelGroup(back, true, e0, centre, buffer, out, gainCurve, hitList, n);
  LevelGroup(centreGroup, true, e0, centre, buffer, out, gainCurve, hitList, n);
  std::memcpy(out[kE5], buffer[kE5], n * sizeof(float));
  LevelGroup(side, sideOn, e0, centre, buffer, out, gainCurve, hitList, n);
}

}  // namespace oracle
