#include "DLL_TAMBORIX/tamborix_tech.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "DLL_TAMBORIX/allocation.h"
#include "DLL_TAMBORIX/tech_frames.h"
#include "engine/engine.h"
#include "engine/engine_blocks.h"

// {3B02C998-2868-4A21-9139-73D570DAF4B1}: bytes 98 C9 02 3B 68 28 21 4A
// 91 39 73 D5 70 DA F4 B1 in memory.
const ZALTechGuid TamborixTechId = {
    0x3B02C998u, 0x2868u, 0x4A21u, {0x91, 0x39, 0x73, 0xD5, 0x70, 0xDA, 0xF4, 0xB1}};

namespace {

constexpr uint32_t kFloatBytes = sizeof(float);

bool KnownParameter(uint32_t id) {
  return id <= kParamSidePair && id != 4 && id != 5;  // 4 and 5 are unassigned
}

// The host facts (tech_host_facts.h) are the engine's: one block of staging,
// the look-ahead of each gain stage, the engine's three table rates.
static_assert(kTechStagingFrames == kBlockLength, "the staging delay is one engine block");
static_assert(kTechBypassLookAhead == kLookAhead, "the bypassed signal passes one delay stage");
static_assert(kTechLevelingLookAhead == 2 * kLookAhead,
              "the leveled signal passes both look-ahead stages");
static_assert(TechTableRate(32000) == 32000 && TechTableRate(44100) == 44100 &&
                  TechTableRate(48000) == 48000,
              "the engine's own rates are their own table rates");
static_assert(kMaxStreamChannels == kEngineChannels, "a stream has at most the engine's channels");

// The engine runs at three rates; every host rate lands on one of them.
uint32_t SnapRate(uint32_t rate) { return TechTableRate(rate); }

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


// Where the frames of one block lie in a FIFO's regions: a part in each
// region, or, when the end of the buffer falls inside a frame (FIFOs that
// Init built for other channel counts than the stream's), the whole block
// in a staging buffer that is copied from or to the regions.
struct BlockParts {
  float* part[2];
  uint32_t frames[2];
  bool staged;
};

BlockParts PartsOf(const FifoRegions& r, uint32_t frameBytes, float* staging) {
  const uint32_t firstBytes = std::min(r.firstLength, frameBytes * kBlockLength);
  if (firstBytes % frameBytes != 0) return {{staging, nullptr}, {kBlockLength, 0}, true};
  const uint32_t firstFrames = firstBytes / frameBytes;
  return {{reinterpret_cast<float*>(r.first), reinterpret_cast<float*>(r.second)},
          {firstFrames, kBlockLength - firstFrames},
          false};
}

// How a host's output buffer lies against its input buffer: apart, sharing
// memory from the input's first float or before it (in place), or sharing
// memory after it, which no order of reads and writes can serve.
enum class Sharing { kNone, kInPlace, kAfter };

Sharing SharingOf(const float* input, uint64_t inFloats, const float* output,
                  uint64_t outFloats) {
  const uintptr_t in = reinterpret_cast<uintptr_t>(input);
  const uintptr_t out = reinterpret_cast<uintptr_t>(output);
  const uint64_t inBytes = inFloats * sizeof(float);
  const uint64_t outBytes = outFloats * sizeof(float);
  if (out >= in ? out - in >= inBytes : in - out >= outBytes) return Sharing::kNone;
  return out <= in ? Sharing::kInPlace : Sharing::kAfter;
}

// A request of up to `floats` floats, as a FIFO call takes it.
inline uint32_t Request(uint64_t floats) {
  return floats < UINT32_MAX ? static_cast<uint32_t>(floats) : UINT32_MAX;
}

}  // namespace

ZALTechWrapperTamborix_Lib::ZALTechWrapperTamborix_Lib() {
  // The engine is used only with all four blocks; when one cannot be
  // obtained the object goes on without an engine.
  engine = NewEngineBlocks(AllocationAllowed);
  if (engine != nullptr) engineKernels = EngineFastestKernels();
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
  DeleteEngineBlocks(engine);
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
  // Counts of 0 (after a failed LockedInit) or counts no Init accepts: no
  // stream.
  if (inCount == 0 || outCount == 0 || inCount > kMaxStreamChannels ||
      outCount > kMaxStreamChannels) {
    return false;
  }
  if (frames == 0) return true;
  if (input == nullptr || output == nullptr) return false;

  switch (SharingOf(input, static_cast<uint64_t>(frames) * inCount, output,
                    static_cast<uint64_t>(frames) * outCount)) {
    case Sharing::kNone: return ProcessBuffers(input, frames, output);
    case Sharing::kInPlace: return outCount <= inCount && ProcessInPlace(input, frames, output);
    default: return false;
  }
}

// The host's output shares memory with its input and starts at or before it,
// with no more channels: output frame k then ends at or before the end of
// input frame k, so once a chunk of input frames is kept aside, writing the
// chunk's output frames overwrites only input already kept. Each chunk
// passes through the stream as a call of its own; calls of any sizes give
// the same stream, so the output is what separate buffers would get.
bool ZALTechWrapperTamborix_Lib::ProcessInPlace(const float* input, uint32_t frames,
                                                float* output) {
  const uint32_t inCount = inputChannels;
  const uint32_t outCount = outputChannels;
  bool result = true;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t chunk = std::min<uint32_t>(frames - done, kBlockLength);
    std::memcpy(inPlaceInput, input + static_cast<uint64_t>(done) * inCount,
                static_cast<size_t>(chunk) * inCount * sizeof(float));
    result = ProcessBuffers(inPlaceInput, chunk, output + static_cast<uint64_t>(done) * outCount) &&
             result;
    done += chunk;
  }
  return result;
}

// Process for an output that does not share memory with the input.
bool ZALTechWrapperTamborix_Lib::ProcessBuffers(const float* input, uint32_t frames,
                                                float* output) {
  const uint32_t inCount = inputChannels;
  const uint32_t outCount = outputChannels;

  // Frames the FIFOs cannot deliver stay silent.
  const uint64_t outFloats = static_cast<uint64_t>(frames) * outCount;
  std::fill(output, output + outFloats, 0.0f);

  // A FIFO that could not be obtained moves nothing, as one without a buffer.
  if (inputFifo == nullptr || outputFifo == nullptr) return false;

  // Every transfer is a whole number of frames (the FIFOs' sizes and every
  // block are), so counting floats counts frames.
  uint64_t toTake = static_cast<uint64_t>(frames) * inCount;
  uint64_t toDeliver = outFloats;
  const float* readCursor = input;
  float* writeCursor = output;

  for (;;) {
    bool progress = false;

    // Deliver processed frames first, making room for the next block. (An
    // empty FIFO moves nothing.)
    if (toDeliver > 0) {
      const uint32_t moved = ReadFloats(*outputFifo, writeCursor, Request(toDeliver));
      writeCursor += moved;
      toDeliver -= moved;
      progress = progress || moved > 0;
    }

    // Take as much input as the input FIFO has room for.
    if (toTake > 0) {
      const uint32_t moved = WriteFloats(*inputFifo, readCursor, Request(toTake));
      readCursor += moved;
      toTake -= moved;
      progress = progress || moved > 0;
    }

    // At most one block per pass, once a whole block is in and there is room
    // for a whole block out. The block is read from and written to the
    // regions these two queries return.
    const FifoRegions held = ReadableRegions(*inputFifo);
    if (held.total / kFloatBytes / inCount >= static_cast<uint32_t>(kBlockLength)) {
      const FifoRegions room = WritableRegions(*outputFifo);
      if (room.total / kFloatBytes / outCount >= static_cast<uint32_t>(kBlockLength)) {
        RunBlock(held, room);
        progress = true;
      }
    }

    if (toTake == 0 && toDeliver == 0) break;
    if (!progress) break;
  }
  return toTake == 0 || toDeliver == 0;
}

// One block: de-interleave 256 host frames from the input FIFO's filled
// regions into the engine's rows (in engine channel order, missing positions
// silent), run the engine, interleave its rows into the output FIFO's free
// regions. The copies run outside the FIFOs' locks, between the queries that
// found the block ready and the advance that ends each copy.
void ZALTechWrapperTamborix_Lib::RunBlock(const FifoRegions& held, const FifoRegions& room) {
  const uint32_t inCount = inputChannels;
  const uint32_t outCount = outputChannels;
  const uint32_t shared = inCount < outCount ? inCount : outCount;
  float* inRows[kEngineChannels];    // by host position
  float* outRows[kEngineChannels];   // by host position
  for (int c = 0; c < kEngineChannels; ++c) {
    inRows[c] = engineInput[kChannelOfHostPosition[c]];
    outRows[c] = engineOutput[kChannelOfHostPosition[c]];
  }

  // De-interleave. The engine changes its input rows in place, so the rows
  // of the positions the input does not have are cleared for every block,
  // each run of neighbouring rows with one memset.
  const auto fed = [inCount](int e) {
    return static_cast<uint32_t>(kHostPositionOfChannel[e]) < inCount;
  };
  for (int e = 0; e < kEngineChannels; ++e) {
    int end = e;
    while (end < kEngineChannels && !fed(end)) ++end;
    if (end > e) {
      std::memset(engineInput[e], 0, static_cast<size_t>(end - e) * sizeof(engineInput[0]));
      e = end;  // a fed row, or the end
    }
  }
  const uint32_t inBytes = inCount * kFloatBytes * kBlockLength;
  const BlockParts take = PartsOf(held, inCount * kFloatBytes, blockInput);
  if (take.staged) {
    uint8_t* staging = reinterpret_cast<uint8_t*>(blockInput);
    std::memcpy(staging, held.first, held.firstLength);
    std::memcpy(staging + held.firstLength, held.second, inBytes - held.firstLength);
  }
  DeinterleaveFrames(take.part[0], take.frames[0], inCount, inRows, 0);
  DeinterleaveFrames(take.part[1], take.frames[1], inCount, inRows, take.frames[0]);
  AdvanceRead(*inputFifo, inBytes);

  float* in[kEngineChannels];
  float* out[kEngineChannels];
  for (int e = 0; e < kEngineChannels; ++e) {
    in[e] = engineInput[e];
    out[e] = engineOutput[e];
  }
  EngineProcessBlock(*engine->state, in, *engine->workspace, out, engineKernels);

  // Interleave; output positions the input does not have carry silence.
  const uint32_t outBytes = outCount * kFloatBytes * kBlockLength;
  const BlockParts put = PartsOf(room, outCount * kFloatBytes, blockOutput);
  InterleaveFrames(outRows, 0, put.frames[0], shared, outCount, put.part[0]);
  InterleaveFrames(outRows, put.frames[0], put.frames[1], shared, outCount, put.part[1]);
  if (put.staged) {
    const uint8_t* staging = reinterpret_cast<const uint8_t*>(blockOutput);
    std::memcpy(room.first, staging, room.firstLength);
    std::memcpy(room.second, staging + room.firstLength, outBytes - room.firstLength);
  }
  AdvanceWrite(*outputFifo, outBytes);
}
