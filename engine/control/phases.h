// The phases of the leveling algorithm for one block, each in a file named
// for what it does, in the order LevelBlock (level_block.cpp) runs them (the
// order of the groups within each phase: the table of orderings in
// engine_state.h):
//   1. level_block.cpp      the front pair's maximum gain and the normalizer rates;
//   2. normalize_groups.cpp per group: block peak, first look-ahead delay and
//                           envelope, activity, target and rate, normalizer;
//   3. delay_channels.cpp   second look-ahead delay of every channel, its peak,
//                           mean square and group envelope; silent groups reset;
//   4. analyse_groups.cpp   each pair's leader and the loudness analysis, which
//                           sets the leveling target;
//   5. the leveling gain stage (stages/leveler_gain.cpp), which writes the outputs.
// Per-group state of a pair lives in its first channel (e0, e2, e6); the
// leader flags of all three pairs live in e0's record.
#ifndef TAMBORIX_ENGINE_CONTROL_PHASES_H
#define TAMBORIX_ENGINE_CONTROL_PHASES_H

#include <cstdint>

#include "engine/control/block_path.h"
#include "engine/engine_state.h"

// A pair of channels and the fields of its group in the bank and in e0.
struct Pair {
  int a;                          // first channel
  int b;                          // second channel
  float ChannelBank::*peakPrevious;
  float ChannelBank::*peakCurrent;
  int32_t ChannelState::*leaderFirst;  // flag in e0's record
};

constexpr Pair kFrontPair = {kFrontLeft, kFrontRight, &ChannelBank::frontPeakPrevious,
                             &ChannelBank::frontPeakCurrent, &ChannelState::frontLeaderFirst};
constexpr Pair kBackPair = {kBackLeft, kBackRight, &ChannelBank::backPeakPrevious,
                            &ChannelBank::backPeakCurrent, &ChannelState::backLeaderFirst};
constexpr Pair kSidePair = {kSideLeft, kSideRight, &ChannelBank::sidePeakPrevious,
                            &ChannelBank::sidePeakCurrent, &ChannelState::sideLeaderFirst};

inline ChannelState& State(EngineState& s, int channel) { return *Params(s, channel).state; }

// Phase 2: the centre, the LFE (delayed only) and a pair, each into the
// blocks `path` opens for them.
void NormalizeCentre(EngineState& s, float* const in[], BlockWorkspace& w, BlockPath& path);
void DelayLfe(EngineState& s, float* const in[], BlockWorkspace& w, BlockPath& path);
void NormalizePairGroup(EngineState& s, const Pair& pair, float* const in[], BlockWorkspace& w,
                        BlockPath& path);

// Phase 3.
void DelayAllChannels(EngineState& s, BlockWorkspace& w, const BlockPath& path, bool sideOn);

// Phase 4: the analyses read each channel's delayed block; the decimated
// blocks go to the outputs, which serve as scratch until phase 5 writes them.
void AnalyseGroups(EngineState& s, float* const out[], BlockWorkspace& w,
                   float* const delayed[], int n, bool sideOn, EngineKernels kernels);

#endif  // TAMBORIX_ENGINE_CONTROL_PHASES_H
