// The whole engine on the heap: its four blocks and the handle that ties
// them, obtained and released together. The engine's operations never
// allocate; this is for their callers (the tech, the tests, the benchmarks),
// which all set an engine up the same way.
#ifndef TAMBORIX_ENGINE_ENGINE_BLOCKS_H
#define TAMBORIX_ENGINE_ENGINE_BLOCKS_H

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/engine.h"

// Asked with the size of every allocation about to be made; false makes it
// fail. Null lets every one go ahead.
using EngineAllocationAllowed = bool (*)(std::size_t bytes);

namespace engine_blocks_detail {
template <typename T>
T* New(EngineAllocationAllowed allowed) {
  if (allowed != nullptr && !allowed(sizeof(T))) return nullptr;
  return new (std::nothrow) T();
}
}  // namespace engine_blocks_detail

// Releases a handle from NewEngineBlocks and its blocks; null is ignored.
inline void DeleteEngineBlocks(EngineHandle* engine) {
  if (engine == nullptr) return;
  delete engine->state;
  delete engine->bank;
  delete engine->workspace;
  delete engine->memory;
  delete engine;
}

// The handle, then the state, the bank, the workspace and the memory, each
// value-initialised (the workspace and the memory all zero), with the
// engine's defaults set (EngineInitDefaults, EngineRestoreDefaults); no
// per-rate setup yet. All of them or nothing: null when one cannot be
// obtained. Never throws.
inline EngineHandle* NewEngineBlocks(EngineAllocationAllowed allowed = nullptr) {
  using engine_blocks_detail::New;
  EngineHandle* engine = New<EngineHandle>(allowed);
  if (engine == nullptr) return nullptr;
  bool complete = (engine->state = New<EngineState>(allowed)) != nullptr;
  complete = complete && (engine->bank = New<ChannelBank>(allowed)) != nullptr;
  complete = complete && (engine->workspace = New<BlockWorkspace>(allowed)) != nullptr;
  complete = complete && (engine->memory = New<ChannelMemory>(allowed)) != nullptr;
  if (!complete) {
    DeleteEngineBlocks(engine);
    return nullptr;
  }
  std::memset(engine->bank, 0, sizeof(ChannelBank));
  std::memset(engine->memory, 0, sizeof(ChannelMemory));
  std::memset(engine->workspace, 0, sizeof(BlockWorkspace));
  EngineInitDefaults(*engine->state);
  EngineRestoreDefaults(*engine->state);
  return engine;
}

// The per-rate setup of the engine's own rates (32000, 44100, 48000 Hz; any
// other leaves the engine as it was), then the restart.
inline void SetupEngineRate(EngineHandle& engine, int rate) {
  if (rate == 32000) SetupRate32000(*engine.state, *engine.bank, *engine.memory);
  if (rate == 44100) SetupRate44100(*engine.state, *engine.bank, *engine.memory);
  if (rate == 48000) SetupRate48000(*engine.state, *engine.bank, *engine.memory);
  EngineRestart(*engine.state);
}

// An engine that a test or a benchmark owns, with the engine's defaults, and
// set up for a rate if one is given; allocation failure is not expected
// there and throws std::bad_alloc. Absent from builds without exceptions
// (the WebAssembly module), which use NewEngineBlocks and its null.
#if defined(__cpp_exceptions)
class OwnedEngine {
 public:
  OwnedEngine() : engine_(NewEngineBlocks()) {
    if (engine_ == nullptr) throw std::bad_alloc();
  }
  explicit OwnedEngine(int rate) : OwnedEngine() { SetupEngineRate(*engine_, rate); }
  ~OwnedEngine() { DeleteEngineBlocks(engine_); }
  OwnedEngine(const OwnedEngine&) = delete;
  OwnedEngine& operator=(const OwnedEngine&) = delete;

  EngineHandle& handle() const { return *engine_; }

 private:
  EngineHandle* engine_;
};
#endif  // __cpp_exceptions

#endif  // TAMBORIX_ENGINE_ENGINE_BLOCKS_H
