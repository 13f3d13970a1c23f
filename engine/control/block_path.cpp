// Clear form: engine/reference/control/level_block.cpp (the channel buffers
// of every phase, which the plain routing keeps).
// The block's routing: the direct path into the second stage's history, or
// the workspace's channel buffers (block_path.h).
#include "engine/control/block_path.h"

#include <cmath>
#include <cstring>

#include "engine/kernels/kernels.h"

BlockPath ChooseBlockPath(const EngineState& s, const FrameGains* gains, EngineKernels kernels) {
  BlockPath path;
  path.kernels = kernels;
  path.n = Params(s, kE0).state->passLength;
  path.direct = path.n == kBlockLength;
  // Off the direct path the gains are dropped, so Scaled() is false and InputGain() is 1.0.
  path.gains = path.direct ? gains : nullptr;
  for (int e = kE0; e <= kE7; ++e) {
    // Open must run before Copy, which would otherwise write through this null pointer.
    path.buffer[e] = nullptr;  // opened in phase 2
    path.silent[e] = false;
  }
  return path;
}

void BlockPath::Listen(EngineState& s, int e, const float* input) {
  silent[e] = false;
  if (!direct) return;
  const float gain = InputGain();
  if (Scaled() && (std::signbit(gain) || !std::isfinite(gain))) return;
  const ChannelState& c = *Params(s, e).state;
  silent[e] = kernels::AllPlusZero(kernels, input, kBlockLength) &&
              kernels::AllPlusZero(kernels, c.historyB, kBlockLength + kLookAhead) &&
              kernels::AllPlusZero(kernels, c.historyA, kBlockLength + kLookAhead);
}

float* BlockPath::Open(EngineState& s, int e, BlockWorkspace& w) {
  if (!direct) {
    buffer[e] = ChannelBuffer(w, e, n);
  } else if (silent[e]) {
    // Listen found this whole range to be +0.0, so it can stand in for the normalized block
    // without any write.
    buffer[e] = Params(s, e).state->historyA + kLookAhead;  // stays +0.0
  } else {
    buffer[e] = OpenSecondDelay(Params(s, e), n);
  }
  return buffer[e];
}

void BlockPath::Copy(int e, const float* from) {
  // A silent channel's buffer already holds the +0.0 samples a copy would bring.
  if (!silent[e]) std::memcpy(buffer[e], from, n * sizeof(float));
}

float* DelayedBlock(EngineState& s, const BlockPath& path, BlockWorkspace& w, int e) {
  // Needs the block's own path, since direct decides which storage holds the samples.
  return path.direct ? Params(s, e).state->historyA : ChannelBuffer(w, e, path.n);
}
