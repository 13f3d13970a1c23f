// Clear form: engine/reference/control/level_block.cpp (phase 4).
// Phase 4 of the algorithm: the leader of each pair, and the loudness
// analysis (decimation, then the 16 bands) of each leader and of the
// centre, which sets the leveling target; a pair's leader shares its filter
// history with its partner.
#include <algorithm>
#include <iterator>

#include "engine/control/phases.h"
#include "engine/stages/decimator_line.h"
#include "engine/stages/stage_constants.h"

namespace {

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

// Which channels this block analyses: the leaders, then the centre above
// the gate; the others hold their target.
Analyses PlanAnalyses(EngineState& s, bool sideOn) {
  for (int e : {kE0, kE1, kE2, kE3, kE6, kE7, kE4}) State(s, e).holdFlag = 0;
  Analyses plan;
  ChoosePairLeader(s, kFrontPair, State(s, kE0).gateThreshold, plan);
  ChoosePairLeader(s, kBackPair, kActivityGate, plan);
  if (sideOn) ChoosePairLeader(s, kSidePair, kActivityGate, plan);
  if (State(s, kCentre).peakLevel >= kActivityGate) {
    plan.Add(kCentre);
  } else {
    State(s, kCentre).holdFlag = 1;
  }
  return plan;
}

}  // namespace

// Each analysis reads and writes only its own channel's records, and a copy
// only ever goes to the partner of an analysed channel, which is not
// analysed itself; so the analyses of the block run together, in one pass
// over the block that also evaluates their decimated outputs
// (DecimateAndEstimateTargetGains), and the copies follow. Where the
// decimated block of an analysed channel is written, it goes to the
// channel's output buffer, which serves as scratch until the leveling gain
// stage writes every sample of it; nothing else reads it.
void AnalyseGroups(EngineState& s, float* const out[], BlockWorkspace& w,
                   float* const delayed[], int n, bool sideOn, EngineKernels kernels) {
  const Analyses plan = PlanAnalyses(s, sideOn);
  ChannelParams* params[kMaxLoudnessInputs];
  const float* blocks[kMaxLoudnessInputs];
  float* decimated[kMaxLoudnessInputs];
  for (int k = 0; k < plan.count; ++k) {
    const int channel = plan.channel[k];
    params[k] = &Params(s, channel);
    blocks[k] = delayed[channel];
    decimated[k] = out[channel];
  }
  DecimateAndEstimateTargetGains(params, blocks, decimated, plan.count, ScratchRow(w, 1, n), n,
                                 kernels);
  for (int k = 0; k < plan.copies; ++k) {
    CopyBandState(State(s, plan.copyFrom[k]), State(s, plan.copyTo[k]));
  }
}
