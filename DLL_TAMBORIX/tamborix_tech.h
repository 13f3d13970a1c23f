// ZALTechWrapperTamborix_Lib: the leveler tech behind the host interface. It
// owns the leveling engine's four memory blocks and the two staging FIFOs,
// translates the host's parameters (whole decibels) into the engine's linear
// settings, and streams any host buffer size through the engine's fixed
// blocks of 256 frames.
//
// Hosts see only ZALTechWrapper (tech_wrapper.h). Code linked into the same
// binary (tests, tools, plugins) may include this header and read the
// object's parts through the const getters.
#ifndef TAMBORIX_DLL_TAMBORIX_TECH_H
#define TAMBORIX_DLL_TAMBORIX_TECH_H

#include <cstdint>

#include "DLL_TAMBORIX/sample_fifo.h"
#include "DLL_TAMBORIX/tech_host_facts.h"
#include "DLL_TAMBORIX/tech_wrapper.h"
#include "engine/engine_kernels.h"
#include "engine/engine_state.h"

// The tech identifier {3B02C998-2868-4A21-9139-73D570DAF4B1}.
extern const ZALTechGuid TamborixTechId;

// The largest channel count Init accepts: the engine's eight channels.
constexpr uint32_t kMaxStreamChannels = 8;

// Input samples reach the engine within +-2^20 (about 120 dB above full
// scale); non-finite ones as 0.0.
constexpr float kInputSampleLimit = 1048576.0f;

class ZALTechWrapperTamborix_Lib final : public ZALTechWrapper {
 public:
  // Obtains the engine's blocks, sets the engine's defaults and initialises
  // the object through LockedInit for 44100 Hz stereo. If any engine block
  // cannot be obtained the object has no engine: Init and Process refuse.
  ZALTechWrapperTamborix_Lib();
#ifdef _WIN32
  ~ZALTechWrapperTamborix_Lib();
  ZALTechWrapper* DeletingDestructor(unsigned int flags) override;
#else
  ~ZALTechWrapperTamborix_Lib() override;
#endif

  const ZALTechGuid* GetTechId() override;
  bool Init(uint32_t sampleRate, uint32_t inputCount, uint32_t outputCount,
            bool restoreDefaults) override;
  bool SetParameter(uint32_t id, int32_t value) override;
  bool GetParameter(uint32_t id, int32_t* value) override;
  // The output may be the input's own memory, or start before it, when it
  // has no more channels than the input: the result is that of separate
  // buffers. An output overlapping the input any other way is refused
  // (false) before anything is read or written.
  bool Process(const float* input, uint32_t frames, float* output) override;

  // Read-only views of the object's parts; null where a part is missing.
  const EngineHandle* Engine() const { return engine; }
  const SampleFifo* InputFifo() const { return inputFifo; }
  const SampleFifo* OutputFifo() const { return outputFifo; }

 private:
  void ReleaseEngine();
  bool ProcessBuffers(const float* input, uint32_t frames, float* output);
  bool ProcessInPlace(const float* input, uint32_t frames, float* output);
  void RunBlock(const FifoRegions& held, const FifoRegions& room);

  EngineHandle* engine = nullptr;   // the engine's four blocks, or null
  SampleFifo* inputFifo = nullptr;  // host input frames until a block is complete
  SampleFifo* outputFifo = nullptr; // processed frames until the host takes them
  // The engine's kernels for this processor, chosen once at construction
  // (every choice gives the same floats; engine/engine_kernels.h).
  EngineKernels engineKernels = EngineKernels::kBaseline;

  // One block on its way through the engine. Sized for the largest stream,
  // kept here so that no block allocates. The block's frames move between
  // the FIFOs and the engine's rows directly; the two interleaved buffers
  // stage a block whose frames the end of a FIFO's buffer cuts.
  float blockInput[kMaxStreamChannels * kBlockLength];   // interleaved input frames
  float engineInput[kEngineChannels][kBlockLength];      // planar, engine channel order
  float engineOutput[kEngineChannels][kBlockLength];     // planar, engine channel order
  float blockOutput[kMaxStreamChannels * kBlockLength];  // interleaved output frames

  // A chunk of a host's input that its output shares memory with, kept here
  // before the output overwrites it (Process in place).
  float inPlaceInput[kMaxStreamChannels * kBlockLength];
};

#endif  // TAMBORIX_DLL_TAMBORIX_TECH_H
