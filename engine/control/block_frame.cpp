// Clear form: engine/reference/control/block_frame.cpp.
// Block frame: the engine's entry for one block, wrapping the leveling
// algorithm in the host's gain staging (input gain in front; trims, then
// output gain behind) and the on/off switch. While leveling is off the
// algorithm still runs, so its state keeps moving, and the output is the
// bypass gain times the input as the first look-ahead stage delayed it.
//
// The trim and the output gain stay two multiplications, each rounded, the
// trim first; they are only done in one pass over each output.
#include <algorithm>

#include "engine/control/control.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

namespace {

constexpr int kN = kBlockLength;

void Scale(float* x, float gain) { block_ops::Scale(x, gain, kN); }

// x = (x * trim) * outputGain.
void TrimAndScale(float* x, float trim, float outputGain) {
  block_ops::TrimAndGainInto(x, trim, outputGain, x, kN);
}

void SetBypassed(EngineState& s, int32_t bypassed) {
  for (int e = kE0; e <= kE7; ++e) Params(s, e).state->bypassed = bypassed;
}

void Silence(float* x) { std::fill(x, x + kN, 0.0f); }

// The frame's gains for an algorithm that folds them in.
FrameGains FoldedGains(EngineState& s, bool leveled, bool sideOn) {
  FrameGains g{};
  g.leveled = leveled;
  g.inputGain = s.inputGain;
  g.output.write = leveled;
  const float frontTrim = s.frontTrim;
  const float backTrim = s.backTrim;
  g.output.trim[kE0] = frontTrim;
  g.output.trim[kE1] = frontTrim;
  g.output.trim[kE2] = backTrim;
  g.output.trim[kE3] = backTrim;
  g.output.trim[kE4] = s.centerTrim;
  g.output.trim[kE5] = 1.0f;  // not trimmed
  const float sideTrim = sideOn ? static_cast<float>(s.sideTrim) : 1.0f;
  g.output.trim[kE6] = sideTrim;
  g.output.trim[kE7] = sideTrim;
  g.output.outputGain = s.outputGain;
  return g;
}

void ProcessLeveled(EngineState& s, float* const in[], BlockWorkspace& w, float* const out[],
                    const BlockSwitches& switches) {
  const bool sideOn = switches.sidePairOn;
  SetBypassed(s, 0);
  if (LevelBlockFoldsGains(s)) {
    const FrameGains gains = FoldedGains(s, true, sideOn);
    LevelBlock(s, in, out, w, switches, &gains);
    return;
  }

  const float inputGain = s.inputGain;
  for (int e = kE0; e <= kE5; ++e) Scale(in[e], inputGain);
  if (sideOn) {
    Scale(in[kE6], inputGain);
    Scale(in[kE7], inputGain);
  }

  LevelBlock(s, in, out, w, switches);

  const float frontTrim = s.frontTrim;
  const float backTrim = s.backTrim;
  const float centerTrim = s.centerTrim;
  const float outputGain = s.outputGain;
  TrimAndScale(out[kE0], frontTrim, outputGain);
  TrimAndScale(out[kE1], frontTrim, outputGain);
  TrimAndScale(out[kE2], backTrim, outputGain);
  TrimAndScale(out[kE3], backTrim, outputGain);
  TrimAndScale(out[kE4], centerTrim, outputGain);
  Scale(out[kE5], outputGain);
  if (sideOn) {
    const float sideTrim = s.sideTrim;
    TrimAndScale(out[kE6], sideTrim, outputGain);
    TrimAndScale(out[kE7], sideTrim, outputGain);
  } else {
    Silence(out[kE6]);
    Silence(out[kE7]);
  }
}

void ProcessBypassed(EngineState& s, float* const in[], BlockWorkspace& w, float* const out[],
                     const BlockSwitches& switches) {
  const bool sideOn = switches.sidePairOn;
  SetBypassed(s, 1);
  if (LevelBlockFoldsGains(s)) {
    // The algorithm's outputs would be replaced: it need not write them.
    const FrameGains gains = FoldedGains(s, false, sideOn);
    LevelBlock(s, in, out, w, switches, &gains);
  } else {
    LevelBlock(s, in, out, w, switches);
  }
  const float bypassGain = s.bypassGain;
  const int last = sideOn ? kE7 : kE5;
  for (int e = kE0; e <= last; ++e) block_ops::ScaleInto(in[e], bypassGain, out[e], kN);
  if (!sideOn) {
    Silence(out[kE6]);
    Silence(out[kE7]);
  }
}

}  // namespace

void EngineProcessBlock(EngineState& state, float* const in[kEngineChannels],
                        BlockWorkspace& workspace, float* const out[kEngineChannels]) {
  EngineProcessBlock(state, in, workspace, out, EngineKernels::kBaseline);
}

void EngineProcessBlock(EngineState& state, float* const in[kEngineChannels],
                        BlockWorkspace& workspace, float* const out[kEngineChannels],
                        EngineKernels kernels) {
  BlockSwitches switches = ReadBlockSwitches(state);
  switches.kernels = kernels;
  if (state.enabled != 0) {
    ProcessLeveled(state, in, workspace, out, switches);
  } else {
    ProcessBypassed(state, in, workspace, out, switches);
  }
}
