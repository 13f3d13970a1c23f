// The leveling algorithm for one block. It runs the stages over the channel
// groups in a fixed order and decides between them:
//   1. mode: the front pair's maximum gain and the normalizer rates;
//   2. normalizer, per group (centre, LFE, front, back, side while on): block
//      peak, first look-ahead delay with its envelope, activity, target and
//      rate, the normalizer into the channel buffers;
//   3. second look-ahead delay of every channel buffer, with peak, mean square
//      and the group envelopes; a silent group's leveling gain resets;
//   4. leader of each pair and the loudness analysis, which sets the target;
//   5. the leveling gain stage, which writes the outputs.
// Per-group state of a pair lives in its first channel (e0, e2, e6); the
// leader flags of all three pairs live in e0's record.
#include <algorithm>
#include <iterator>
#include <cstring>

#include "engine/reference/control/control.h"
#include "engine/reference/stages/stage_constants.h"
#include "engine/reference/stages/stages.h"

namespace oracle {

namespace {

constexpr float kRoleFirst = 0.0f;
constexpr float kRoleSecond = 1.0f;
constexpr float kRoleDelayOnly = -1.0f;

struct Pair {
  int a;                          // first channel
  int b;                          // second channel
  float ChannelBank::*peakPrevious;
  float ChannelBank::*peakCurrent;
  int32_t ChannelState::*leaderFirst;  // flag in e0's record
};

constexpr Pair kFrontPair = {kE0, kE1, &ChannelBank::frontPeakPrevious,
                             &ChannelBank::frontPeakCurrent, &ChannelState::frontLeaderFirst};
constexpr Pair kBackPair = {kE2, kE3, &ChannelBank::backPeakPrevious,
                            &ChannelBank::backPeakCurrent, &ChannelState::backLeaderFirst};
constexpr Pair kSidePair = {kE6, kE7, &ChannelBank::sidePeakPrevious,
                            &ChannelBank::sidePeakCurrent, &ChannelState::sideLeaderFirst};

ChannelState& State(EngineState& s, int channel) { return *Params(s, channel).state; }

// ---------------------------------------------------------------------------
// Phase 1
// ---------------------------------------------------------------------------

void SetModeRates(EngineState& s, int32_t mode) {
  ChannelBank& k = *s.channelBank;
  SetFrontMaxGain(s, kFrontMaxGain[mode]);
  k.modeRate = s.rateScale * kModeNormalizerRate[mode];
  k.fixedRate = kFixedNormalizerRate;
}

// ---------------------------------------------------------------------------
// Phase 2
// ---------------------------------------------------------------------------

// Smooths the group's block peak with the previous one and moves it on.
float SmoothPeak(ChannelBank& k, float ChannelBank::*previous, float ChannelBank::*current,
                 float peak) {
  k.*current = peak;
  const float x = kPeakSmoothing * (k.*previous) + kPeakSmoothing * (k.*current);
  k.*previous = k.*current;
  return x;
}

// Normalizer target by the smoothed group peak x: 1.0 for silence and for
// loud peaks, up to 32 for quiet ones.
float NormalizerTarget(float x) {
  const float v = x > kLoudPeak ? 1.0f : std::max(x, kQuietPeakFloor);
  return (kSilentPeak < x && x < 1.0f) ? 1.0f / v : 1.0f;
}

void PrepareFirstDelay(ChannelState& c, float role) {
  c.lookAheadLength = kLookAhead;
  c.role = role;
  c.peakLevel = 0.0f;
  c.activityFlag = 0;
}

// The normalizer decision for a group's channels: an active waveform gets the
// fixed rate and target 1.0; otherwise the mode's rate and, for a pair that
// is quieter than the centre, no higher a target than the centre's.
void DecideNormalizer(EngineState& s, ChannelState* const group[], int count, bool centreRule,
                      float pairPeak) {
  const ChannelBank& k = *s.channelBank;
  if (k.activityMeasure > kActivityThreshold) {
    for (int i = 0; i < count; ++i) {
      group[i]->normalizerRate = k.fixedRate;
      group[i]->normalizerTarget = 1.0f;
      group[i]->activityFlag = 1;
    }
    return;
  }
  for (int i = 0; i < count; ++i) group[i]->normalizerRate = k.modeRate;
  if (!centreRule) return;
  const ChannelState& centre = State(s, kE4);
  if (group[0]->normalizerTarget > centre.normalizerTarget && pairPeak < centre.peakLevel) {
    for (int i = 0; i < count; ++i) group[i]->normalizerTarget = centre.normalizerTarget;
  }
}

void CopyRow(const float* from, float* to, int n) { std::memcpy(to, from, n * sizeof(float)); }

void NormalizeCentre(EngineState& s, float* const in[], BlockWorkspace& w, int n) {
  ChannelParams& p = Params(s, kE4);
  ChannelState& c = *p.state;
  ChannelBank& k = *s.channelBank;
  float* envelope = GroupEnvelope(w, kGroupFront, n);

  TrackBlockPeak(p, in[kE4], n);
  const float x = SmoothPeak(k, &ChannelBank::centerPeakPrevious, &ChannelBank::centerPeakCurrent,
                             c.peakLevel);
  PrepareFirstDelay(c, kRoleFirst);
  DelayAndEnvelope(p, in[kE4], envelope);
  c.normalizerTarget = NormalizerTarget(x);
  if (c.peakLevel > kActivityGate) {
    MeasureChannelActivity(s, in[kE4]);
    ChannelState* group[] = {&c};
    DecideNormalizer(s, group, 1, false, 0.0f);
    NormalizeChannel(p, in[kE4], ChannelBuffer(w, kE4, n), envelope);
  } else {
    CopyRow(in[kE4], ChannelBuffer(w, kE4, n), n);
    c.normalizerGain = kSilentNormalizerGain;
  }
}

void DelayLfe(EngineState& s, float* const in[], BlockWorkspace& w, int n) {
  ChannelParams& p = Params(s, kE5);
  p.state->lookAheadLength = kLookAhead;
  p.state->role = kRoleDelayOnly;
  DelayAndEnvelope(p, in[kE5], GroupEnvelope(w, kGroupFront, n));
  CopyRow(in[kE5], ChannelBuffer(w, kE5, n), n);
}

void NormalizePairGroup(EngineState& s, const Pair& pair, float* const in[], BlockWorkspace& w,
                        int n) {
  ChannelParams& pa = Params(s, pair.a);
  ChannelParams& pb = Params(s, pair.b);
  ChannelState& a = *pa.state;
  ChannelState& b = *pb.state;
  float* envelope = GroupEnvelope(w, kGroupFront, n);
  float* bufferA = ChannelBuffer(w, pair.a, n);
  float* bufferB = ChannelBuffer(w, pair.b, n);

  a.peakLevel = 0.0f;
  b.peakLevel = 0.0f;
  TrackBlockPeak(pa, in[pair.a], n);
  TrackBlockPeak(pb, in[pair.b], n);
  const float current = b.peakLevel > a.peakLevel ? b.peakLevel : a.peakLevel;
  const float x = SmoothPeak(*s.channelBank, pair.peakPrevious, pair.peakCurrent, current);
  PrepareFirstDelay(a, kRoleFirst);
  PrepareFirstDelay(b, kRoleSecond);
  DelayAndEnvelope(pa, in[pair.a], envelope);
  DelayAndEnvelope(pb, in[pair.b], envelope);
  a.normalizerTarget = NormalizerTarget(x);
  b.normalizerTarget = a.normalizerTarget;
  const float pairPeak = std::max(a.peakLevel, b.peakLevel);

  ChannelState* group[] = {&a, &b};
  const bool activeA = a.peakLevel > kActivityGate;
  const bool activeB = b.peakLevel > kActivityGate;
  if (activeA && activeB) {
    MeasurePairActivity(s, in[pair.a], in[pair.b], a.peakLevel, b.peakLevel);
    DecideNormalizer(s, group, 2, true, pairPeak);
    NormalizePair(pa, in[pair.a], in[pair.b], bufferA, bufferB, envelope);
    b.normalizerGain = a.normalizerGain;
  } else if (activeA) {
    MeasureChannelActivity(s, in[pair.a]);
    DecideNormalizer(s, group, 2, true, pairPeak);
    NormalizeChannel(pa, in[pair.a], bufferA, envelope);
    CopyRow(in[pair.b], bufferB, n);
    b.normalizerGain = a.normalizerGain;
  } else if (activeB) {
    MeasureChannelActivity(s, in[pair.b]);
    DecideNormalizer(s, group, 2, true, pairPeak);
    NormalizeChannel(pb, in[pair.b], bufferB, envelope);
    CopyRow(in[pair.a], bufferA, n);
    a.normalizerGain = b.normalizerGain;
  } else {
    CopyRow(in[pair.a], bufferA, n);
    CopyRow(in[pair.b], bufferB, n);
    a.normalizerGain = kSilentNormalizerGain;
    b.normalizerGain = kSilentNormalizerGain;
  }
}

// ---------------------------------------------------------------------------
// Phase 3
// ---------------------------------------------------------------------------

void SecondDelay(EngineState& s, BlockWorkspace& w, int n, int channel, int group) {
  DelayEnvelopeAndEnergy(Params(s, channel), ChannelBuffer(w, channel, n),
                         GroupEnvelope(w, group, n), ScratchRow(w, 1, n), n);
}

// A group whose every channel is below the gate restarts at gain 1.0.
void ResetSilentGroup(EngineState& s, int first, int last) {
  for (int e = first; e <= last; ++e) {
    if (!(State(s, e).peakLevel < kActivityGate)) return;
  }
  State(s, first).levelGain = 1.0f;
}

void DelayAllChannels(EngineState& s, BlockWorkspace& w, int n, bool sideOn) {
  for (int e = kE0; e <= kE7; ++e) {
    ChannelState& c = State(s, e);
    c.lookAheadLength = kLookAhead;
    c.role = static_cast<float>(e);
    c.peakLevel = 0.0f;
  }
  ChannelState& e0 = State(s, kE0);
  e0.frontLeaderFirst = 0;
  e0.backLeaderFirst = 0;
  e0.sideLeaderFirst = 0;

  SecondDelay(s, w, n, kE0, kGroupFront);
  SecondDelay(s, w, n, kE1, kGroupFront);
  ResetSilentGroup(s, kE0, kE1);
  SecondDelay(s, w, n, kE2, kGroupBack);
  SecondDelay(s, w, n, kE3, kGroupBack);
  ResetSilentGroup(s, kE2, kE3);
  SecondDelay(s, w, n, kE4, kGroupCentre);
  ResetSilentGroup(s, kE4, kE4);
  SecondDelay(s, w, n, kE5, kGroupLfe);
  if (sideOn) {
    SecondDelay(s, w, n, kE6, kGroupSide);
    SecondDelay(s, w, n, kE7, kGroupSide);
    ResetSilentGroup(s, kE6, kE7);
  }
}

// ---------------------------------------------------------------------------
// Phase 4
// ---------------------------------------------------------------------------

void Analyse(EngineState& s, int channel, float* const out[], BlockWorkspace& w, int n) {
  ChannelParams& p = Params(s, channel);
  const float* buffer = ChannelBuffer(w, channel, n);
  DecimateBy8(p, buffer, out[channel], n);
  EstimateTargetGain(p, buffer, out[channel], ScratchRow(w, 1, n), n);
}

void CopyBandState(const ChannelState& from, ChannelState& to) {
  std::copy(std::begin(from.bandState), std::end(from.bandState), std::begin(to.bandState));
}

// The pair's leader runs the loudness analysis; the first case that holds
// decides. Where both channels are above the gate, the leader's filter
// history is shared with its partner.
void AnalysePair(EngineState& s, const Pair& pair, float gate, float* const out[],
                 BlockWorkspace& w, int n) {
  ChannelState& a = State(s, pair.a);
  ChannelState& b = State(s, pair.b);
  int32_t& leaderFirst = State(s, kE0).*pair.leaderFirst;
  if (b.meanSquare <= a.meanSquare && b.peakLevel > gate) {
    leaderFirst = 1;
    Analyse(s, pair.a, out, w, n);
    CopyBandState(a, b);
  } else if (a.meanSquare < b.meanSquare && a.peakLevel > gate) {
    leaderFirst = 0;
    Analyse(s, pair.b, out, w, n);
    CopyBandState(b, a);
  } else if (a.peakLevel > gate) {
    leaderFirst = 1;
    Analyse(s, pair.a, out, w, n);
  } else if (b.peakLevel > gate) {
    leaderFirst = 0;
    Analyse(s, pair.b, out, w, n);
  } else {
    a.holdFlag = 1;
    b.holdFlag = 1;
  }
}

void AnalyseGroups(EngineState& s, float* const out[], BlockWorkspace& w, int n, bool sideOn) {
  for (int e : {kE0, kE1, kE2, kE3, kE6, kE7, kE4}) State(s, e).holdFlag = 0;
  AnalysePair(s, kFrontPair, State(s, kE0).gateThreshold, out, w, n);
  AnalysePair(s, kBackPair, kActivityGate, out, w, n);
  if (sideOn) AnalysePair(s, kSidePair, kActivityGate, out, w, n);
  if (State(s, kE4).peakLevel >= kActivityGate) {
    Analyse(s, kE4, out, w, n);
  } else {
    State(s, kE4).holdFlag = 1;
  }
}

// ---------------------------------------------------------------------------
// Phase 5
// ---------------------------------------------------------------------------

void WriteOutputs(EngineState& s, float* const out[], BlockWorkspace& w, int n,
                  const BlockSwitches& switches) {
  for (int e = kE0; e <= kE7; ++e) std::fill(out[e], out[e] + n, 0.0f);
  float* buffers[kEngineChannels];
  for (int e = kE0; e <= kE7; ++e) buffers[e] = ChannelBuffer(w, e, n);
  const LevelerGroups groups = {&Params(s, kE0), &Params(s, kE1), &Params(s, kE4),
                                &Params(s, kE2), &Params(s, kE3), &Params(s, kE6),
                                &Params(s, kE7), switches.sidePairOn, switches.mode};
  ApplyLevelerGain(n, groups, buffers, out, w);
}

}  // namespace

int32_t SetFrontMaxGain(EngineState& s, float value) {
  if (!(value >= kMaxGainLow && value <= kMaxGainHigh)) return 1;
  Params(s, kE0).maxGain = value;
  Params(s, kE1).maxGain = value;
  return 0;
}

BlockSwitches ReadBlockSwitches(const EngineState& s) {
  return {Params(s, kE6).sidePairOn != 0, Params(s, kE0).mode};
}

void LevelBlock(EngineState& s, float* const in[kEngineChannels],
                float* const out[kEngineChannels], BlockWorkspace& w,
                const BlockSwitches& switches) {
  const int n = State(s, kE0).passLength;
  const bool sideOn = switches.sidePairOn;

  SetModeRates(s, switches.mode);

  NormalizeCentre(s, in, w, n);
  DelayLfe(s, in, w, n);
  NormalizePairGroup(s, kFrontPair, in, w, n);
  NormalizePairGroup(s, kBackPair, in, w, n);
  if (sideOn) NormalizePairGroup(s, kSidePair, in, w, n);

  DelayAllChannels(s, w, n, sideOn);

  AnalyseGroups(s, out, w, n, sideOn);

  WriteOutputs(s, out, w, n, switches);
}

}  // namespace oracle
