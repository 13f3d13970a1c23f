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
//
// With the algorithm's pass length of 256 the block takes the direct path:
// the normalizer writes each channel's block straight into the second
// stage's history (OpenSecondDelay), where the second stage measures it in
// place and the later phases read it, instead of into a channel buffer that
// the second stage would then copy; and the block frame's input gain and
// output gains are folded into the first and the last pass over each
// channel. Every value is computed as before; only copies and passes over
// the block are saved. Any other pass length takes the channel buffers of
// the workspace, as the stages are laid out for it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/control/control.h"
#include "engine/stages/block_ops.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"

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

// Where this block's channel blocks go and what is folded into the passes.
//
// A silent channel is one whose input block and both delay histories are all
// +0.0 (and stay so under the input gain): every buffer it has stays +0.0
// through the block, so on the direct path its delays and copies are
// skipped, its peaks are +0.0 and its mean square +0.0, and its magnitudes
// add nothing to its group's envelopes (a silent first channel leaves the
// writing to its partner; when both are silent the group is held and its
// envelopes are not read).
struct BlockPath {
  bool direct;             // pass length 256: into the second stage's history
  const FrameGains* gains; // folded input and output gains (direct path only), or null
  float* buffer[kEngineChannels];  // each processed channel's normalized block
  bool silent[kEngineChannels];
  int n;

  float InputGain() const { return gains != nullptr && gains->leveled ? gains->inputGain : 1.0f; }
  bool Scaled() const { return gains != nullptr && gains->leveled; }

  // Finds out whether channel e is silent in this block.
  void Listen(EngineState& s, int e, const float* input) {
    silent[e] = false;
    if (!direct) return;
    const float gain = InputGain();
    if (Scaled() && (std::signbit(gain) || !std::isfinite(gain))) return;
    const ChannelState& c = State(s, e);
    silent[e] = block_ops::AllZero(input, kBlockLength, true) &&
                block_ops::AllZero(c.historyB, kBlockLength + kLookAhead, true) &&
                block_ops::AllZero(c.historyA, kBlockLength + kLookAhead, true);
  }

  // The block for channel e: on the direct path the second stage's history
  // is opened for it.
  float* Open(EngineState& s, int e, BlockWorkspace& w) {
    if (!direct) {
      buffer[e] = ChannelBuffer(w, e, n);
    } else if (silent[e]) {
      buffer[e] = State(s, e).historyA + kLookAhead;  // stays +0.0
    } else {
      buffer[e] = OpenSecondDelay(Params(s, e), n);
    }
    return buffer[e];
  }

  // Copies a delayed input into channel e's block.
  void Copy(int e, const float* from) {
    if (!silent[e]) std::memcpy(buffer[e], from, n * sizeof(float));
  }

  // How the second channel b of a pair whose first channel is a treats the
  // group's envelope.
  EnvelopeUse SecondUse(int a, int b) const {
    if (silent[b]) return EnvelopeUse::kNone;
    return silent[a] ? EnvelopeUse::kWrite : EnvelopeUse::kByRole;
  }
  EnvelopeUse FirstUse(int a) const {
    return silent[a] ? EnvelopeUse::kNone : EnvelopeUse::kByRole;
  }
};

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


// The block peak of a channel's input (TrackBlockPeak), then its first
// look-ahead delay with the given role; returns the delayed block's peak. On
// the direct path both come from one pass, which also applies the input gain
// of a leveled block; the peak bookkeeping around them stays in order (the
// caller's steps between them only read the block peak).
struct FirstStage {
  ChannelParams& p;
  float* x;
  float role;
  FirstStagePeaks peaks;

  FirstStage(ChannelParams& params, float* input, float r, const BlockPath& path, int e,
             EnvelopeUse use, float* envelope)
      : p(params), x(input), role(r) {
    const bool track = role != kRoleDelayOnly && p.state->bypassed == 0;
    if (path.direct && path.silent[e]) {
      peaks = {0.0f, 0.0f};
    } else if (path.direct) {
      DelayInput(p, x, role, use, path.Scaled(), path.InputGain(), track, envelope, peaks);
    } else {
      if (track) TrackBlockPeak(p, x, path.n);
      DelayInput(p, x, role, EnvelopeUse::kByRole, false, 1.0f, false, envelope, peaks);
    }
    tracked = track && path.direct;
  }

  // What TrackBlockPeak leaves in peakLevel.
  void TrackPeak() {
    ChannelState& c = *p.state;
    if (tracked && peaks.input > c.peakLevel) c.peakLevel = peaks.input;
  }
  // What DelayAndEnvelope leaves in peakLevel (set to 0 in between).
  void DelayedPeak() {
    ChannelState& c = *p.state;
    if ((role == kRoleFirst || role == kRoleSecond) && peaks.delayed > c.peakLevel) {
      c.peakLevel = peaks.delayed;
    }
  }

 private:
  bool tracked = false;
};

void NormalizeCentre(EngineState& s, float* const in[], BlockWorkspace& w, BlockPath& path) {
  ChannelParams& p = Params(s, kE4);
  ChannelState& c = *p.state;
  ChannelBank& k = *s.channelBank;
  float* envelope = GroupEnvelope(w, kGroupFront, path.n);

  path.Listen(s, kE4, in[kE4]);
  FirstStage first(p, in[kE4], kRoleFirst, path, kE4, path.FirstUse(kE4), envelope);
  first.TrackPeak();
  const float x = SmoothPeak(k, &ChannelBank::centerPeakPrevious, &ChannelBank::centerPeakCurrent,
                             c.peakLevel);
  PrepareFirstDelay(c, kRoleFirst);
  first.DelayedPeak();
  c.normalizerTarget = NormalizerTarget(x);
  float* buffer = path.Open(s, kE4, w);
  if (c.peakLevel > kActivityGate) {
    MeasureChannelActivity(s, in[kE4]);
    ChannelState* group[] = {&c};
    DecideNormalizer(s, group, 1, false, 0.0f);
    NormalizeChannel(p, in[kE4], buffer, envelope);
  } else {
    path.Copy(kE4, in[kE4]);
    c.normalizerGain = kSilentNormalizerGain;
  }
}

void DelayLfe(EngineState& s, float* const in[], BlockWorkspace& w, BlockPath& path) {
  ChannelParams& p = Params(s, kE5);
  p.state->lookAheadLength = kLookAhead;
  p.state->role = kRoleDelayOnly;
  path.Listen(s, kE5, in[kE5]);
  FirstStage first(p, in[kE5], kRoleDelayOnly, path, kE5, EnvelopeUse::kByRole,
                   GroupEnvelope(w, kGroupFront, path.n));
  path.Open(s, kE5, w);
  path.Copy(kE5, in[kE5]);
}

void NormalizePairGroup(EngineState& s, const Pair& pair, float* const in[], BlockWorkspace& w,
                        BlockPath& path) {
  const int n = path.n;
  ChannelParams& pa = Params(s, pair.a);
  ChannelParams& pb = Params(s, pair.b);
  ChannelState& a = *pa.state;
  ChannelState& b = *pb.state;
  float* envelope = GroupEnvelope(w, kGroupFront, n);

  a.peakLevel = 0.0f;
  b.peakLevel = 0.0f;
  // The first stage of A before B's: A writes the envelope, B merges.
  path.Listen(s, pair.a, in[pair.a]);
  path.Listen(s, pair.b, in[pair.b]);
  FirstStage firstA(pa, in[pair.a], kRoleFirst, path, pair.a, path.FirstUse(pair.a), envelope);
  FirstStage firstB(pb, in[pair.b], kRoleSecond, path, pair.b, path.SecondUse(pair.a, pair.b),
                    envelope);
  firstA.TrackPeak();
  firstB.TrackPeak();
  const float current = b.peakLevel > a.peakLevel ? b.peakLevel : a.peakLevel;
  const float x = SmoothPeak(*s.channelBank, pair.peakPrevious, pair.peakCurrent, current);
  PrepareFirstDelay(a, kRoleFirst);
  PrepareFirstDelay(b, kRoleSecond);
  firstA.DelayedPeak();
  firstB.DelayedPeak();
  a.normalizerTarget = NormalizerTarget(x);
  b.normalizerTarget = a.normalizerTarget;
  const float pairPeak = std::max(a.peakLevel, b.peakLevel);
  float* bufferA = path.Open(s, pair.a, w);
  float* bufferB = path.Open(s, pair.b, w);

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
    path.Copy(pair.b, in[pair.b]);
    b.normalizerGain = a.normalizerGain;
  } else if (activeB) {
    MeasureChannelActivity(s, in[pair.b]);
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

// ---------------------------------------------------------------------------
// Phase 3
// ---------------------------------------------------------------------------

// A group whose every channel is below the gate restarts at gain 1.0.
void ResetSilentGroup(EngineState& s, int first, int last) {
  for (int e = first; e <= last; ++e) {
    if (!(State(s, e).peakLevel < kActivityGate)) return;
  }
  State(s, first).levelGain = 1.0f;
}

void DelayAllChannels(EngineState& s, BlockWorkspace& w, const BlockPath& path, bool sideOn) {
  const int n = path.n;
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

  // The channels in order e0..e5, then e6, e7 while the side pair is on,
  // each into its group's envelope row; their mean squares are summed side
  // by side. Resetting a silent group reads only its own channels' peaks, so
  // it may follow all the delays.
  SecondDelayInput inputs[kEngineChannels];
  const int group[kEngineChannels] = {kGroupFront, kGroupFront, kGroupBack, kGroupBack,
                                      kGroupCenter, kGroupLfe, kGroupSide, kGroupSide};
  const int count = sideOn ? kEngineChannels : kE6;
  for (int e = kE0; e < count; ++e) {
    inputs[e] = {&Params(s, e), path.buffer[e], GroupEnvelope(w, group[e], n)};
    inputs[e].silent = path.silent[e];
    inputs[e].use = e % 2 == 1 && e != kE5 ? path.SecondUse(e - 1, e) : path.FirstUse(e);
  }
  if (path.direct) {
    CloseSecondDelays(inputs, count, n);
  } else {
    DelayEnvelopesAndEnergies(inputs, count, ScratchRow(w, 1, n), n);
  }
  ResetSilentGroup(s, kE0, kE1);
  ResetSilentGroup(s, kE2, kE3);
  ResetSilentGroup(s, kE4, kE4);
  if (sideOn) ResetSilentGroup(s, kE6, kE7);
}

// ---------------------------------------------------------------------------
// Phase 4
// ---------------------------------------------------------------------------

// The analyses of a block: which channels are analysed, in order, and the
// band-state copies that follow them.
struct Analyses {
  int channel[kMaxLoudnessInputs];
  int count = 0;
  int copyFrom[3];
  int copyTo[3];
  int copies = 0;

  void Add(int c) { channel[count++] = c; }
  void Copy(int from, int to) {
    copyFrom[copies] = from;
    copyTo[copies] = to;
    copies = copies + 1;
  }
};

void CopyBandState(const ChannelState& from, ChannelState& to) {
  std::copy(std::begin(from.bandState), std::end(from.bandState), std::begin(to.bandState));
}

// The pair's leader runs the loudness analysis; the first case that holds
// decides. Where both channels are above the gate, the leader's filter
// history is shared with its partner.
void ChoosePairLeader(EngineState& s, const Pair& pair, float gate, Analyses& plan) {
  ChannelState& a = State(s, pair.a);
  ChannelState& b = State(s, pair.b);
  int32_t& leaderFirst = State(s, kE0).*pair.leaderFirst;
  if (b.meanSquare <= a.meanSquare && b.peakLevel > gate) {
    leaderFirst = 1;
    plan.Add(pair.a);
    plan.Copy(pair.a, pair.b);
  } else if (a.meanSquare < b.meanSquare && a.peakLevel > gate) {
    leaderFirst = 0;
    plan.Add(pair.b);
    plan.Copy(pair.b, pair.a);
  } else if (a.peakLevel > gate) {
    leaderFirst = 1;
    plan.Add(pair.a);
  } else if (b.peakLevel > gate) {
    leaderFirst = 0;
    plan.Add(pair.b);
  } else {
    a.holdFlag = 1;
    b.holdFlag = 1;
  }
}

// Each analysis reads and writes only its own channel's records, and a copy
// only ever goes to the partner of an analysed channel, which is not
// analysed itself; so the analyses of the block run together, in one pass
// over the block (EstimateTargetGains), and the copies follow. The decimated
// block of an analysed channel goes to its output buffer, which serves as
// scratch until the leveling gain stage writes it.
void AnalyseGroups(EngineState& s, float* const out[], BlockWorkspace& w,
                   float* const delayed[], int n, bool sideOn, EngineKernels kernels) {
  for (int e : {kE0, kE1, kE2, kE3, kE6, kE7, kE4}) State(s, e).holdFlag = 0;
  Analyses plan;
  ChoosePairLeader(s, kFrontPair, State(s, kE0).gateThreshold, plan);
  ChoosePairLeader(s, kBackPair, kActivityGate, plan);
  if (sideOn) ChoosePairLeader(s, kSidePair, kActivityGate, plan);
  if (State(s, kE4).peakLevel >= kActivityGate) {
    plan.Add(kE4);
  } else {
    State(s, kE4).holdFlag = 1;
  }

  LoudnessInput inputs[kMaxLoudnessInputs];
  for (int k = 0; k < plan.count; ++k) {
    const int channel = plan.channel[k];
    ChannelParams& p = Params(s, channel);
    const float* buffer = delayed[channel];
    DecimateBy8(p, buffer, out[channel], n);
    inputs[k] = {&p, buffer, out[channel]};
  }
  EstimateTargetGains(inputs, plan.count, ScratchRow(w, 1, n), n, kernels);
  for (int k = 0; k < plan.copies; ++k) {
    CopyBandState(State(s, plan.copyFrom[k]), State(s, plan.copyTo[k]));
  }
}

// ---------------------------------------------------------------------------
// Phase 5
// ---------------------------------------------------------------------------

// The leveling gain stage writes every sample of all eight outputs (the held
// and the LFE channels as copies), so they need no clearing first.
void WriteOutputs(EngineState& s, float* const out[], float* const delayed[], int n,
                  const BlockSwitches& switches, BlockWorkspace& w, const LevelerOutput* post) {
  LevelerGroups groups = {&Params(s, kE0), &Params(s, kE1), &Params(s, kE4),
                          &Params(s, kE2), &Params(s, kE3), &Params(s, kE6),
                          &Params(s, kE7), switches.sidePairOn, switches.mode};
  groups.output = post;
  ApplyLevelerGain(n, groups, delayed, out, w);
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

bool LevelBlockFoldsGains(const EngineState& s) {
  return Params(s, kE0).state->passLength == kBlockLength;
}

void LevelBlock(EngineState& s, float* const in[kEngineChannels],
                float* const out[kEngineChannels], BlockWorkspace& w,
                const BlockSwitches& switches, const FrameGains* gains) {
  BlockPath path;
  path.n = State(s, kE0).passLength;
  path.direct = path.n == kBlockLength;
  path.gains = path.direct ? gains : nullptr;
  const bool sideOn = switches.sidePairOn;
  for (int e = kE0; e <= kE7; ++e) {
    path.buffer[e] = nullptr;  // opened in phase 2
    path.silent[e] = false;
  }

  SetModeRates(s, switches.mode);

  NormalizeCentre(s, in, w, path);
  DelayLfe(s, in, w, path);
  NormalizePairGroup(s, kFrontPair, in, w, path);
  NormalizePairGroup(s, kBackPair, in, w, path);
  if (sideOn) NormalizePairGroup(s, kSidePair, in, w, path);

  DelayAllChannels(s, w, path, sideOn);

  // From here on each channel's delayed block: the history's first n floats
  // on the direct path, the channel buffer otherwise.
  float* delayed[kEngineChannels];
  for (int e = kE0; e <= kE7; ++e) {
    delayed[e] = path.direct ? State(s, e).historyA : ChannelBuffer(w, e, path.n);
  }
  AnalyseGroups(s, out, w, delayed, path.n, sideOn, switches.kernels);

  WriteOutputs(s, out, delayed, path.n, switches, w,
               path.gains != nullptr ? &path.gains->output : nullptr);
}
