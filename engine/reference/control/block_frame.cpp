// Block frame: the engine's entry for one block, wrapping the leveling
// algorithm in the host's gain staging (input gain in front; trims, then
// output gain behind) and the on/off switch. While leveling is off the
// algorithm still runs, so its state keeps moving, and the output is the
// bypass gain times the input as the first look-ahead stage delayed it.
#include <algorithm>

#include "engine/reference/control/control.h"
#include "engine/engine.h"
#include "engine/reference/reference_engine.h"

namespace oracle {

namespace {

constexpr int kN = kBlockLength;

void Scale(float* x, float gain) {
  for (int i = 0; i < kN; ++i) x[i] = x[i] * gain;
}

void SetBypassed(EngineState& s, int32_t bypassed) {
  for (int e = kE0; e <= kE7; ++e) Params(s, e).state->bypassed = bypassed;
}

void Silence(float* x) { std::fill(x, x + kN, 0.0f); }

void ProcessLeveled(EngineState& s, float* const in[], BlockWorkspace& w, float* const out[],
                    const BlockSwitches& switches) {
  const bool sideOn = switches.sidePairOn;
  SetBypassed(s, 0);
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
  Scale(out[kE0], frontTrim);
  Scale(out[kE1], frontTrim);
  Scale(out[kE2], backTrim);
  Scale(out[kE3], backTrim);
  Scale(out[kE4], centerTrim);
  if (sideOn) {
    const float sideTrim = s.sideTrim;
    Scale(out[kE6], sideTrim);
    Scale(out[kE7], sideTrim);
  }

  const float outputGain = s.outputGain;
  for (int e = kE0; e <= kE5; ++e) Scale(out[e], outputGain);
  if (sideOn) {
    Scale(out[kE6], outputGain);
    Scale(out[kE7], outputGain);
  } else {
    Silence(out[kE6]);
    Silence(out[kE7]);
  }
}

void ProcessBypassed(EngineState& s, float* const in[], BlockWorkspace& w, float* const out[],
                     const BlockSwitches& switches) {
  const bool sideOn = switches.sidePairOn;
  SetBypassed(s, 1);
  LevelBlock(s, in, out, w, switches);
  const float bypassGain = s.bypassGain;
  const int last = sideOn ? kE7 : kE5;
  for (int e = kE0; e <= last; ++e) {
    for (int i = 0; i < kN; ++i) out[e][i] = bypassGain * in[e][i];
  }
  if (!sideOn) {
    Silence(out[kE6]);
    Silence(out[kE7]);
  }
}

}  // namespace

void EngineProcessBlock(EngineState& state, float* const in[kEngineChannels],
                        BlockWorkspace& workspace, float* const out[kEngineChannels]) {
  const BlockSwitches switches = ReadBlockSwitches(state);
  if (state.enabled != 0) {
    ProcessLeveled(state, in, workspace, out, switches);
  } else {
    ProcessBypassed(state, in, workspace, out, switches);
  }
}

}  // namespace oracle
