#include "DLL_TAMBORIX/tamborix_tech.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "DLL_TAMBORIX/allocation.h"
#include "engine/engine.h"

// {3B02C998-2868-4A21-9139-73D570DAF4B1}: bytes 98 C9 02 3B 68 28 21 4A
// 91 39 73 D5 70 DA F4 B1 in memory.
const ZALTechGuid TamborixTechId = {
    0x3B02C998u, 0x2868u, 0x4A21u, {0x91, 0x39, 0x73, 0xD5, 0x70, 0xDA, 0xF4, 0xB1}};

namespace {

constexpr uint32_t kFloatBytes = sizeof(float);

bool KnownParameter(uint32_t id) { return id <= 11 && id != 4 && id != 5; }

// The engine runs at three rates; every host rate lands on one of them.
uint32_t SnapRate(uint32_t rate) {
  if (rate < 38050u) return 32000u;
  if (rate < 46050u) return 44100u;
  return 48000u;
}

// g = 10^(value / 20), in double, rounded to float. A result beyond the float
// range becomes +infinity, which every setter refuses.
float LinearFromDecibels(int32_t value) {
  const double g = std::pow(10.0, 0.05 * static_cast<double>(value));
  if (!(g <= static_cast<double>(std::numeric_limits<float>::max()))) {
    return std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(g);
}

// 20 log10(x), in double, truncated toward zero. A gain of 0.0 (minus
// infinite decibels) and anything below the int32 range read as INT32_MIN,
// anything above it as INT32_MAX.
int32_t DecibelsFromLinear(float x) {
  const double db = 20.0 * std::log10(static_cast<double>(x));
  if (std::isnan(db) || db <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (db >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(db);
}

// What reaches the engine of one input sample: non-finite samples as
// silence, finite ones bounded to +-2^20 so that no gain stage can overflow.
inline float SanitizeSample(float x) {
  if (std::fabs(x) <= kInputSampleLimit) return x;  // also false for NaN
  if (!std::isfinite(x)) return 0.0f;
  return x > 0.0f ? kInputSampleLimit : -kInputSampleLimit;
}

// A request of up to `floats` floats, as a FIFO call takes it.
inline uint32_t Request(uint64_t floats) {
  return floats < UINT32_MAX ? static_cast<uint32_t>(floats) : UINT32_MAX;
}

}  // namespace

ZALTechWrapperTamborix_Lib::ZALTechWrapperTamborix_Lib() {
  // The engine is used only with all four blocks; when one cannot be
  // obtained the object goes on without an engine.
  engine = TechNew<EngineHandle>();
  if (engine != nullptr) {
    bool complete = (engine->state = TechNew<EngineState>()) != nullptr;
    complete = complete && (engine->bank = TechNew<ChannelBank>()) != nullptr;
    complete = complete && (engine->workspace = TechNew<BlockWorkspace>()) != nullptr;
    complete = complete && (engine->memory = TechNew<ChannelMemory>()) != nullptr;
    if (complete) {
      std::memset(engine->memory, 0, sizeof(ChannelMemory));
      std::memset(engine->workspace, 0, sizeof(BlockWorkspace));
      EngineInitDefaults(*engine->state);
      EngineRestoreDefaults(*engine->state);
    } else {
      ReleaseEngine();
    }
  }
  LockedInit(44100, 2, 2, true);
}

ZALTechWrapperTamborix_Lib::~ZALTechWrapperTamborix_Lib() {
  ReleaseEngine();
  DestroyFifo(outputFifo);
  outputFifo = nullptr;
  DestroyFifo(inputFifo);
  inputFifo = nullptr;
}

#ifdef _WIN32
// The slot a Microsoft-compiled host calls to destroy the object: bit 0 of
// the flags releases the memory as well.
ZALTechWrapper* ZALTechWrapperTamborix_Lib::DeletingDestructor(unsigned int flags) {
  if (flags & 1u) {
    delete this;
  } else {
    this->~ZALTechWrapperTamborix_Lib();
  }
  return this;
}
#endif

void ZALTechWrapperTamborix_Lib::ReleaseEngine() {
  if (engine == nullptr) return;
  delete engine->state;
  delete engine->bank;
  delete engine->workspace;
  delete engine->memory;
  delete engine;
  engine = nullptr;
}

const ZALTechGuid* ZALTechWrapperTamborix_Lib::GetTechId() { return &TamborixTechId; }

bool ZALTechWrapperTamborix_Lib::Init(uint32_t sampleRate, uint32_t inputCount,
                                      uint32_t outputCount, bool restoreDefaults) {
  if (engine == nullptr) return false;
  if (inputCount < 2 || outputCount < 2) return false;
  // The engine's block holds eight channels.
  if (inputCount > kMaxStreamChannels || outputCount > kMaxStreamChannels) return false;

  EngineState& state = *engine->state;
  switch (SnapRate(sampleRate)) {
    case 32000u:
      SetupRate32000(state, *engine->bank, *engine->memory);
      break;
    case 44100u:
      SetupRate44100(state, *engine->bank, *engine->memory);
      break;
    default:
      SetupRate48000(state, *engine->bank, *engine->memory);
      break;
  }
  if (restoreDefaults) EngineRestoreDefaults(state);
  EngineRestart(state);

  // Both FIFOs start afresh for the new stream; a missing one stops the
  // stream until the next successful Init.
  const bool haveInput = RecreateFifo(inputFifo, inputCount * kBlockLength);
  const bool haveOutput = RecreateFifo(outputFifo, outputCount * kBlockLength);
  if (!haveInput || !haveOutput) return false;

  // One block of silence ahead of the first processed frame: the stream's
  // fixed delay, which lets every call return as many frames as it gives.
  std::memset(blockOutput, 0, sizeof(blockOutput));
  WriteFloats(*outputFifo, blockOutput, outputCount * kBlockLength);
  return true;
}

bool ZALTechWrapperTamborix_Lib::SetParameter(uint32_t id, int32_t value) {
  if (!KnownParameter(id) || engine == nullptr) return false;
  EngineState& s = *engine->state;
  // A value the engine refuses leaves the previous one; the id was still
  // known, so the call succeeds.
  switch (id) {
    case kParamLeveling:
      s.enabled = value != 0 ? 1 : 0;
      break;
    case kParamInputGain:
      EngineSetInputGain(s, LinearFromDecibels(value));
      break;
    case kParamOutputGain:
      EngineSetOutputGain(s, LinearFromDecibels(value));
      break;
    case kParamBypassGain:
      EngineSetBypassGain(s, LinearFromDecibels(value));
      break;
    case kParamMode:
      EngineSetMode(s, value == 0 ? 0 : value == 2 ? 2 : 1);
      break;
    case kParamFrontTrim:
      EngineSetFrontTrim(s, LinearFromDecibels(value));
      break;
    case kParamCenterTrim:
      EngineSetCenterTrim(s, LinearFromDecibels(value));
      break;
    case kParamBackTrim:
      EngineSetBackTrim(s, LinearFromDecibels(value));
      break;
    case kParamSideTrim:
      EngineSetSideTrim(s, LinearFromDecibels(value));
      break;
    case kParamSidePair:
      EngineSetSidePair(s, value != 0 ? 1 : 0);
      break;
    default:
      break;
  }
  return true;
}

bool ZALTechWrapperTamborix_Lib::GetParameter(uint32_t id, int32_t* value) {
  if (!KnownParameter(id) || engine == nullptr || value == nullptr) return false;
  const EngineState& s = *engine->state;
  int32_t result = 0;
  switch (id) {
    case kParamLeveling:
      result = s.enabled != 0 ? 1 : 0;
      break;
    case kParamInputGain:
      result = DecibelsFromLinear(s.inputGain);
      break;
    case kParamOutputGain:
      result = DecibelsFromLinear(s.outputGain);
      break;
    case kParamBypassGain:
      result = DecibelsFromLinear(s.bypassGain);
      break;
    case kParamMode: {
      const int32_t mode = Params(s, kE0).mode;
      result = mode == 0 ? 0 : mode == 2 ? 2 : 1;
      break;
    }
    case kParamFrontTrim:
      result = DecibelsFromLinear(s.frontTrim);
      break;
    case kParamCenterTrim:
      result = DecibelsFromLinear(s.centerTrim);
      break;
    case kParamBackTrim:
      result = DecibelsFromLinear(s.backTrim);
      break;
    case kParamSideTrim:
      result = DecibelsFromLinear(s.sideTrim);
      break;
    case kParamSidePair:
      result = Params(s, kE6).sidePairOn != 0 ? 1 : 0;
      break;
    default:
      break;
  }
  *value = result;
  return true;
}

bool ZALTechWrapperTamborix_Lib::Process(const float* input, uint32_t frames, float* output) {
  if (engine == nullptr) return false;
  const uint32_t inCount = inputChannels;
  const uint32_t outCount = outputChannels;
  // Counts of 0 (after a failed LockedInit) or a missing FIFO: no stream.
  if (inCount == 0 || outCount == 0 || inputFifo == nullptr || outputFifo == nullptr) {
    return false;
  }
  if (frames == 0) return true;
  if (input == nullptr || output == nullptr) return false;

  // Frames the FIFOs cannot deliver stay silent.
  const uint64_t outFloats = static_cast<uint64_t>(frames) * outCount;
  std::fill(output, output + outFloats, 0.0f);

  // Every transfer is a whole number of frames (the FIFOs' sizes and every
  // block are), so counting floats counts frames.
  uint64_t toTake = static_cast<uint64_t>(frames) * inCount;
  uint64_t toDeliver = outFloats;
  const float* readCursor = input;
  float* writeCursor = output;

  for (;;) {
    bool progress = false;

    // Deliver processed frames first, making room for the next block.
    if (toDeliver > 0 && ReadableRegions(*outputFifo).total >= kFloatBytes) {
      const uint32_t moved = ReadFloats(*outputFifo, writeCursor, Request(toDeliver));
      writeCursor += moved;
      toDeliver -= moved;
      progress = progress || moved > 0;
    }

    // Take as much input as the input FIFO holds.
    if (toTake > 0 && WritableRegions(*inputFifo).total >= kFloatBytes) {
      const uint32_t moved = WriteFloats(*inputFifo, readCursor, Request(toTake));
      readCursor += moved;
      toTake -= moved;
      progress = progress || moved > 0;
    }

    // At most one block per pass, once a whole block is in and there is room
    // for a whole block out.
    const uint32_t inFrames = ReadableRegions(*inputFifo).total / kFloatBytes / inCount;
    const uint32_t outRoom = WritableRegions(*outputFifo).total / kFloatBytes / outCount;
    if (inFrames >= static_cast<uint32_t>(kBlockLength) &&
        outRoom >= static_cast<uint32_t>(kBlockLength)) {
      ReadFloats(*inputFifo, blockInput, inCount * kBlockLength);
      RunBlock();
      WriteFloats(*outputFifo, blockOutput, outCount * kBlockLength);
      progress = true;
    }

    if (toTake == 0 && toDeliver == 0) break;
    if (!progress) break;
  }
  return toTake == 0 || toDeliver == 0;
}

// One block: de-interleave the host frames into the engine's rows (in engine
// channel order, missing positions silent), run the engine, interleave its
// rows back into host frames.
void ZALTechWrapperTamborix_Lib::RunBlock() {
  const uint32_t inCount = inputChannels;
  const uint32_t outCount = outputChannels;

  std::memset(engineInput, 0, sizeof(engineInput));
  for (uint32_t c = 0; c < inCount; ++c) {
    float* row = engineInput[kChannelOfHostPosition[c]];
    for (int i = 0; i < kBlockLength; ++i) {
      row[i] = SanitizeSample(blockInput[static_cast<uint32_t>(i) * inCount + c]);
    }
  }

  float* in[kEngineChannels];
  float* out[kEngineChannels];
  for (int e = 0; e < kEngineChannels; ++e) {
    in[e] = engineInput[e];
    out[e] = engineOutput[e];
  }
  EngineProcessBlock(*engine->state, in, *engine->workspace, out);

  // Output positions the input does not have carry silence.
  const uint32_t shared = inCount < outCount ? inCount : outCount;
  for (int i = 0; i < kBlockLength; ++i) {
    float* frame = blockOutput + static_cast<uint32_t>(i) * outCount;
    for (uint32_t c = 0; c < shared; ++c) frame[c] = engineOutput[kChannelOfHostPosition[c]][i];
    for (uint32_t c = shared; c < outCount; ++c) frame[c] = 0.0f;
  }
}
