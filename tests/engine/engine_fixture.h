// A whole engine on the heap, set up for a rate, with planar block buffers.
#ifndef TAMBORIX_TESTS_ENGINE_FIXTURE_H
#define TAMBORIX_TESTS_ENGINE_FIXTURE_H

#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_blocks.h"

struct TestEngine {
  OwnedEngine owned;
  EngineState* const state = owned.handle().state;
  ChannelBank* const bank = owned.handle().bank;
  BlockWorkspace* const workspace = owned.handle().workspace;
  ChannelMemory* const memory = owned.handle().memory;
  float in[kEngineChannels][kBlockLength] = {};
  float out[kEngineChannels][kBlockLength] = {};

  explicit TestEngine(int rate = 48000) : owned(rate) {}

  void Setup(int rate) { SetupEngineRate(owned.handle(), rate); }

  ChannelState& Channel(int e) { return *Params(*state, e).state; }

  // Runs one block on whatever `in` holds; `in` is changed in place.
  void Run() {
    float* inRows[kEngineChannels];
    float* outRows[kEngineChannels];
    for (int e = 0; e < kEngineChannels; ++e) {
      inRows[e] = in[e];
      outRows[e] = out[e];
    }
    EngineProcessBlock(*state, inRows, *workspace, outRows);
  }

  void ClearInput() { std::memset(in, 0, sizeof(in)); }
};

#endif  // TAMBORIX_TESTS_ENGINE_FIXTURE_H
