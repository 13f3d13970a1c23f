// A whole engine on the heap, set up for a rate, with planar block buffers.
#ifndef TAMBORIX_TESTS_ENGINE_FIXTURE_H
#define TAMBORIX_TESTS_ENGINE_FIXTURE_H

#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"

struct TestEngine {
  std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
  std::unique_ptr<ChannelBank> bank = std::make_unique<ChannelBank>();
  std::unique_ptr<BlockWorkspace> workspace = std::make_unique<BlockWorkspace>();
  std::unique_ptr<ChannelMemory> memory = std::make_unique<ChannelMemory>();
  float in[kEngineChannels][kBlockLength] = {};
  float out[kEngineChannels][kBlockLength] = {};

  explicit TestEngine(int rate = 48000) {
    std::memset(workspace.get(), 0, sizeof(BlockWorkspace));
    std::memset(memory.get(), 0, sizeof(ChannelMemory));
    EngineInitDefaults(*state);
    EngineRestoreDefaults(*state);
    Setup(rate);
  }

  void Setup(int rate) {
    if (rate == 32000) SetupRate32000(*state, *bank, *memory);
    if (rate == 44100) SetupRate44100(*state, *bank, *memory);
    if (rate == 48000) SetupRate48000(*state, *bank, *memory);
    EngineRestart(*state);
  }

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
