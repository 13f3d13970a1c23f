// Clear form: engine/reference/control/level_block.cpp.
// The leveling algorithm for one block: the five phases of phases.h over the
// channel groups, in their fixed order, on the path block_path.h chooses.
#include "engine/control/control.h"
#include "engine/control/phases.h"
#include "engine/stages/stage_constants.h"

namespace {

// Phase 1: the mode's maximum gain for the front pair and normalizer rates.
void SetModeRates(EngineState& s, int32_t mode) {
  ChannelBank& k = *s.channelBank;
  SetFrontMaxGain(s, kFrontMaxGain[mode]);
  k.modeRate = s.rateScale * kModeNormalizerRate[mode];
  k.fixedRate = kFixedNormalizerRate;
}

// Phase 5: the leveling gain stage writes every sample of all eight outputs
// (the held and the LFE channels as copies), so they need no clearing first.
void WriteOutputs(EngineState& s, float* const out[], float* const delayed[], int n,
                  const BlockSwitches& switches, BlockWorkspace& w, const LevelerOutput* post) {
  LevelerGroups groups = {&Params(s, kFrontLeft), &Params(s, kFrontRight), &Params(s, kCentre),
                          &Params(s, kBackLeft),  &Params(s, kBackRight),  &Params(s, kSideLeft),
                          &Params(s, kSideRight), switches.sidePairOn,     switches.mode};
  groups.output = post;
  groups.kernels = switches.kernels;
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
  BlockPath path = ChooseBlockPath(s, gains, switches.kernels);
  const bool sideOn = switches.sidePairOn;

  // 1. The mode.
  SetModeRates(s, switches.mode);

  // 2. The normalizer of each group.
  NormalizeCentre(s, in, w, path);
  DelayLfe(s, in, w, path);
  NormalizePairGroup(s, kFrontPair, in, w, path);
  NormalizePairGroup(s, kBackPair, in, w, path);
  if (sideOn) NormalizePairGroup(s, kSidePair, in, w, path);

  // 3. The second look-ahead delay of every channel.
  DelayAllChannels(s, w, path, sideOn);

  // 4. The loudness analyses, on each channel's delayed block.
  float* delayed[kEngineChannels];
  for (int e = kE0; e <= kE7; ++e) delayed[e] = DelayedBlock(s, path, w, e);
  AnalyseGroups(s, out, w, delayed, path.n, sideOn, switches.kernels);

  // 5. The leveling gain stage, which writes the outputs.
  WriteOutputs(s, out, delayed, path.n, switches, w,
               path.gains != nullptr ? &path.gains->output : nullptr);
}
