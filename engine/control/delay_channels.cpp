// Clear form: engine/reference/control/level_block.cpp (phase 3).
// Phase 3 of the algorithm: the second look-ahead delay of every channel's
// normalized block, with its peak, its mean square and its group's
// envelope; a group whose every channel is silent restarts at gain 1.0.
#include "engine/control/phases.h"
#include "engine/stages/delay_roles.h"
#include "engine/stages/second_delay.h"
#include "engine/stages/stage_constants.h"

namespace {

// The second stage's role and the fields it starts from, for every channel;
// the leader flags of phase 4 cleared.
void PrepareSecondDelays(EngineState& s) {
  for (int e = kE0; e <= kE7; ++e) {
    ChannelState& c = State(s, e);
    c.lookAheadLength = kLookAhead;
    c.role = SecondRoleOf(e);
    c.peakLevel = 0.0f;
  }
  ChannelState& e0 = State(s, kE0);
  e0.frontLeaderFirst = 0;
  e0.backLeaderFirst = 0;
  e0.sideLeaderFirst = 0;
}

// A group whose every channel is below the gate restarts at gain 1.0.
void ResetSilentGroup(EngineState& s, int first, int last) {
  for (int e = first; e <= last; ++e) {
    if (!(State(s, e).peakLevel < kActivityGate)) return;
  }
  State(s, first).levelGain = 1.0f;
}

}  // namespace

void DelayAllChannels(EngineState& s, BlockWorkspace& w, const BlockPath& path, bool sideOn) {
  const int n = path.n;
  PrepareSecondDelays(s);

  // The channels in order e0..e5, then e6, e7 while the side pair is on,
  // each into its group's envelope row; their mean squares are summed side
  // by side. Resetting a silent group reads only its own channels' peaks, so
  // it may follow all the delays.
  SecondDelayInput inputs[kEngineChannels];
  const int group[kEngineChannels] = {kGroupFront, kGroupFront, kGroupBack, kGroupBack,
                                      kGroupCentre, kGroupLfe, kGroupSide, kGroupSide};
  const int count = sideOn ? kEngineChannels : kE6;
  for (int e = kE0; e < count; ++e) {
    inputs[e] = {&Params(s, e), path.buffer[e], GroupEnvelope(w, group[e], n)};
    inputs[e].silent = path.silent[e];
    inputs[e].use = e % 2 == 1 && e != kLfe ? path.SecondUse(e - 1, e) : path.FirstUse(e);
  }
  if (path.direct) {
    CloseSecondDelaysOn(path.kernels, inputs, count, n);
  } else {
    DelayEnvelopesAndEnergies(inputs, count, ScratchRow(w, 1, n), n);
  }
  ResetSilentGroup(s, kFrontLeft, kFrontRight);
  ResetSilentGroup(s, kBackLeft, kBackRight);
  ResetSilentGroup(s, kCentre, kCentre);
  if (sideOn) ResetSilentGroup(s, kSideLeft, kSideRight);
}
