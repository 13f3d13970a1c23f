// Where a block's channel blocks go and what is folded into the passes over
// them: the routing every phase of the algorithm (level_block.cpp) shares.
//
// With the algorithm's pass length of 256 the block takes the direct path:
// the normalizer writes each channel's block straight into the second
// stage's history (OpenSecondDelay), where the second stage measures it in
// place and the later phases read it, instead of into a channel buffer that
// the second stage would then copy; and the block frame's input gain and
// output gains are folded into the first and the last pass over each
// channel. Every value is computed as before; only copies and passes over
// the block are saved. Any other pass length takes the channel buffers of
// the workspace, as the stages are laid out for it: the plain routing, which
// every build shares (the first stage and the normalizer work on the block
// of 256, the stages after them on the pass length).
//
// A silent channel is one whose input block and both delay histories are all
// +0.0 (and stay so under the input gain): every buffer it has stays +0.0
// through the block, so on the direct path its delays and copies are
// skipped, its peaks are +0.0 and its mean square +0.0, and its magnitudes
// add nothing to its group's envelopes (a silent first channel leaves the
// writing to its partner; when both are silent the group is held and its
// envelopes are not read).
#ifndef TAMBORIX_ENGINE_CONTROL_BLOCK_PATH_H
#define TAMBORIX_ENGINE_CONTROL_BLOCK_PATH_H

#include "engine/control/control.h"
#include "engine/engine_state.h"
#include "engine/stages/stages.h"

struct BlockPath {
  bool direct;             // pass length 256: into the second stage's history
  const FrameGains* gains; // folded input and output gains (direct path only), or null
  float* buffer[kEngineChannels];  // each processed channel's normalized block
  bool silent[kEngineChannels];
  int n;
  EngineKernels kernels;  // the caller's choice, for the passes that have kernels

  float InputGain() const { return gains != nullptr && gains->leveled ? gains->inputGain : 1.0f; }
  bool Scaled() const { return gains != nullptr && gains->leveled; }

  // Finds out whether channel e is silent in this block.
  void Listen(EngineState& s, int e, const float* input);
  // The block for channel e: on the direct path the second stage's history
  // is opened for it.
  float* Open(EngineState& s, int e, BlockWorkspace& w);
  // Copies a delayed input into channel e's block.
  void Copy(int e, const float* from);

  // How the second channel b of a pair whose first channel is a treats the
  // group's envelope, and how a first (or only) channel a does.
  EnvelopeUse SecondUse(int a, int b) const {
    if (silent[b]) return EnvelopeUse::kNone;
    return silent[a] ? EnvelopeUse::kWrite : EnvelopeUse::kByRole;
  }
  EnvelopeUse FirstUse(int a) const {
    return silent[a] ? EnvelopeUse::kNone : EnvelopeUse::kByRole;
  }
};

// The path of a block of e0's pass length, with the frame's gains where the
// direct path folds them in, on the caller's kernels; no channel opened yet.
BlockPath ChooseBlockPath(const EngineState& s, const FrameGains* gains, EngineKernels kernels);

// From phase 3 on, each channel's delayed block: the history's first n
// floats on the direct path, the channel buffer otherwise.
float* DelayedBlock(EngineState& s, const BlockPath& path, BlockWorkspace& w, int e);

#endif  // TAMBORIX_ENGINE_CONTROL_BLOCK_PATH_H
