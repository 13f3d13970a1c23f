// Clear form: engine/reference/control/level_block.cpp (phase 2).
// Phase 2 of the algorithm, the first gain stage, per group (centre, LFE,
// front, back, side while on; the orderings: engine_state.h): the block peak, the first look-ahead delay
// with its envelope, the activity, the normalizer's target and rate, and the
// normalizer into the blocks the path opens (block_path.h).
//
// Each channel's first stage is one pass (FirstDelay) that yields the input
// block's peak and the delayed block's peak; the algorithm raises peakLevel
// to each where it calls for that measure (RaisePeak), so that the peak
// bookkeeping between them stays in its order. Every group's first stage
// writes the one row FirstStageEnvelope names (engine_state.h).
#include <algorithm>
#include <cmath>

#include "engine/control/activity.h"
#include "engine/control/phases.h"
#include "engine/stages/delay_roles.h"
#include "engine/stages/stage_constants.h"

namespace {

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

// peakLevel rises to a measured peak (-infinity: not measured).
void RaisePeak(ChannelState& c, float peak) {
  if (peak > c.peakLevel) c.peakLevel = peak;
}

// The first stage of channel e with the given role: its delay in place and
// the peaks of its input block (TrackBlockPeak's measure; -infinity when the
// role or a bypass leaves it out) and of its delayed block. On the direct
// path one pass also applies a leveled block's input gain; on the other
// path TrackBlockPeak raises peakLevel itself and the input peak is not
// returned.
FirstStagePeaks FirstDelay(EngineState& s, int e, float* x, float role, const BlockPath& path,
                           EnvelopeUse use, float* envelope) {
  ChannelParams& p = Params(s, e);
  const bool track = role != kFirstRoleDelayOnly && p.state->bypassed == 0;
  if (path.direct && path.silent[e]) {
    return {track ? 0.0f : -INFINITY, FirstRoleMeasures(role) ? 0.0f : -INFINITY};
  }
  FirstDelayPass pass;
  pass.role = role;
  if (path.direct) {
    pass.use = use;
    pass.scaled = path.Scaled();
    pass.gain = path.InputGain();
    pass.inputPeak = track;
  } else if (track) {
    TrackBlockPeak(p, x, path.n);
  }
  return DelayInput(p, x, pass, envelope);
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
  const ChannelState& centre = State(s, kCentre);
  if (group[0]->normalizerTarget > centre.normalizerTarget && pairPeak < centre.peakLevel) {
    for (int i = 0; i < count; ++i) group[i]->normalizerTarget = centre.normalizerTarget;
  }
}

// The normalizer of a pair by which of its channels are above the gate: one
// gain for both, or one channel's gain shared with a partner passed through.
void NormalizeActive(EngineState& s, const Pair& pair, float* const in[], BlockPath& path,
                     const float* envelope, float* bufferA, float* bufferB) {
  ChannelParams& pa = Params(s, pair.a);
  ChannelParams& pb = Params(s, pair.b);
  ChannelState& a = *pa.state;
  ChannelState& b = *pb.state;
  ChannelState* group[] = {&a, &b};
  const float pairPeak = std::max(a.peakLevel, b.peakLevel);
  const bool activeA = a.peakLevel > kActivityGate;
  const bool activeB = b.peakLevel > kActivityGate;
  if (activeA && activeB) {
    MeasurePairActivityOn(path.kernels, s, in[pair.a], in[pair.b], a.peakLevel, b.peakLevel);
    DecideNormalizer(s, group, 2, true, pairPeak);
    NormalizePair(pa, in[pair.a], in[pair.b], bufferA, bufferB, envelope);
    b.normalizerGain = a.normalizerGain;
  } else if (activeA) {
    MeasureChannelActivityOn(path.kernels, s, in[pair.a]);
    DecideNormalizer(s, group, 2, true, pairPeak);
    NormalizeChannel(pa, in[pair.a], bufferA, envelope);
    path.Copy(pair.b, in[pair.b]);
    b.normalizerGain = a.normalizerGain;
  } else if (activeB) {
    MeasureChannelActivityOn(path.kernels, s, in[pair.b]);
    DecideNormalizer(s, group, 2, true, pairPeak);
    NormalizeChannel(pb, in[pair.b], bufferB, envelope);
    path.Copy(pair.a, in[pair.a]);
    a.normalizerGain = b.normalizerGain;
  } else {
    path.Copy(pair.a, in[pair.a]);
    path.Copy(pair.b, in[pair.b]);
    a.normalizerGain = kSilentNormalizerGain;
    b.normalizerGain = kSilentNormalizerGain;
  }
}

}  // namespace

void NormalizeCentre(EngineState& s, float* const in[], BlockWorkspace& w, BlockPath& path) {
  ChannelParams& p = Params(s, kCentre);
  ChannelState& c = *p.state;
  float* envelope = FirstStageEnvelope(w, path.n);

  path.Listen(s, kCentre, in[kCentre]);
  const FirstStagePeaks peaks =
      FirstDelay(s, kCentre, in[kCentre], kFirstRoleWrite, path, path.FirstUse(kCentre), envelope);
  RaisePeak(c, peaks.input);
  const float x = SmoothPeak(*s.channelBank, &ChannelBank::centerPeakPrevious,
                             &ChannelBank::centerPeakCurrent, c.peakLevel);
  PrepareFirstDelay(c, kFirstRoleWrite);
  RaisePeak(c, peaks.delayed);
  c.normalizerTarget = NormalizerTarget(x);
  float* buffer = path.Open(s, kCentre, w);
  if (c.peakLevel > kActivityGate) {
    MeasureChannelActivityOn(path.kernels, s, in[kCentre]);
    ChannelState* group[] = {&c};
    DecideNormalizer(s, group, 1, false, 0.0f);
    NormalizeChannel(p, in[kCentre], buffer, envelope);
  } else {
    path.Copy(kCentre, in[kCentre]);
    c.normalizerGain = kSilentNormalizerGain;
  }
}

void DelayLfe(EngineState& s, float* const in[], BlockWorkspace& w, BlockPath& path) {
  ChannelState& c = State(s, kLfe);
  c.lookAheadLength = kLookAhead;
  c.role = kFirstRoleDelayOnly;
  path.Listen(s, kLfe, in[kLfe]);
  FirstDelay(s, kLfe, in[kLfe], kFirstRoleDelayOnly, path, EnvelopeUse::kByRole,
             FirstStageEnvelope(w, path.n));
  path.Open(s, kLfe, w);
  path.Copy(kLfe, in[kLfe]);
}

void NormalizePairGroup(EngineState& s, const Pair& pair, float* const in[], BlockWorkspace& w,
                        BlockPath& path) {
  ChannelState& a = State(s, pair.a);
  ChannelState& b = State(s, pair.b);
  float* envelope = FirstStageEnvelope(w, path.n);

  a.peakLevel = 0.0f;
  b.peakLevel = 0.0f;
  // The first stage of A before B's: A writes the envelope, B merges.
  path.Listen(s, pair.a, in[pair.a]);
  path.Listen(s, pair.b, in[pair.b]);
  const FirstStagePeaks peaksA = FirstDelay(s, pair.a, in[pair.a], kFirstRoleWrite, path,
                                            path.FirstUse(pair.a), envelope);
  const FirstStagePeaks peaksB = FirstDelay(s, pair.b, in[pair.b], kFirstRoleMerge, path,
                                            path.SecondUse(pair.a, pair.b), envelope);
  RaisePeak(a, peaksA.input);
  RaisePeak(b, peaksB.input);
  const float current = b.peakLevel > a.peakLevel ? b.peakLevel : a.peakLevel;
  const float x = SmoothPeak(*s.channelBank, pair.peakPrevious, pair.peakCurrent, current);
  PrepareFirstDelay(a, kFirstRoleWrite);
  PrepareFirstDelay(b, kFirstRoleMerge);
  RaisePeak(a, peaksA.delayed);
  RaisePeak(b, peaksB.delayed);
  a.normalizerTarget = NormalizerTarget(x);
  b.normalizerTarget = a.normalizerTarget;
  float* bufferA = path.Open(s, pair.a, w);
  float* bufferB = path.Open(s, pair.b, w);
  NormalizeActive(s, pair, in, path, envelope, bufferA, bufferB);
}
