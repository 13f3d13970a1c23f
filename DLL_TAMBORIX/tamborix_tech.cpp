#include "DLL_TAMBORIX/tamborix_tech.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "DLL_TAMBORIX/allocation.h"
#include "engine/engine.h"
#include "engine/stages/simd.h"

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

// --- Moving one block between host frames and the engine's rows -----------
//
// `rows[c]` is the engine row of host position c. A block's frames may lie in
// two parts (the two regions of a FIFO); `at` is the row index of a part's
// first frame. The SSE2 loops move four frames at a time and give exactly the
// floats of the plain loops.

// Whether every one of `count` samples is within the input bound, so that
// the samples reach the engine as they are (NaN and infinities are not).
bool WithinBound(const float* x, uint32_t count) {
  bool within = true;
  for (uint32_t k = 0; k < count; ++k) within = within && std::fabs(x[k]) <= kInputSampleLimit;
  return within;
}

#if TAMBORIX_SSE2
// The check of the SSE2 loops, two operations a vector: the largest upper
// half of the samples' magnitude bits (their sign and lower halves masked
// out), compared at the end with that of 2^20. Every sample below 2^20 has a
// smaller upper half; 2^20 itself, larger values, infinities and NaN do not,
// and send the part to the sample-by-sample path.
inline __m128i Largest(__m128i largest, __m128 v) {
  const __m128i upper = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7FFF0000));
  return _mm_max_epi16(largest, upper);
}

inline bool BelowBound(__m128i largest) {
  const __m128i boundUpper = _mm_set1_epi16(0x4980);  // 2^20 is 0x49800000
  return _mm_movemask_epi8(_mm_cmplt_epi16(largest, boundUpper)) == 0xFFFF;
}

// Plain copies of four frames at a time of 2, 6 (4 + 2) or 8 (4 + 4)
// channels. Each returns the number of frames moved, or 0 when a sample of
// 2^20 or more in magnitude (or not a number) was among them.
// (Each keeps the rows' addresses in locals: its stores may alias anything.)
uint32_t DeinterleaveStereo(const float* x, uint32_t count, float* const rows[], uint32_t at) {
  float* const row[] = {rows[0] + at, rows[1] + at};
  __m128i largest = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, x += 8) {
    const __m128 a = _mm_loadu_ps(x);      // L0 R0 L1 R1
    const __m128 b = _mm_loadu_ps(x + 4);  // L2 R2 L3 R3
    largest = Largest(Largest(largest, a), b);
    _mm_storeu_ps(row[0] + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(row[1] + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  return BelowBound(largest) ? i : 0;
}

uint32_t Deinterleave51(const float* x, uint32_t count, float* const rows[], uint32_t at) {
  float* const row[] = {rows[0] + at, rows[1] + at, rows[2] + at,
                        rows[3] + at, rows[4] + at, rows[5] + at};
  __m128i largest = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, x += 24) {
    const __m128 v0 = _mm_loadu_ps(x);       // f0: 0 1 2 3
    const __m128 v1 = _mm_loadu_ps(x + 4);   // f0: 4 5, f1: 0 1
    const __m128 v2 = _mm_loadu_ps(x + 8);   // f1: 2 3 4 5
    const __m128 v3 = _mm_loadu_ps(x + 12);  // f2: 0 1 2 3
    const __m128 v4 = _mm_loadu_ps(x + 16);  // f2: 4 5, f3: 0 1
    const __m128 v5 = _mm_loadu_ps(x + 20);  // f3: 2 3 4 5
    largest = Largest(Largest(Largest(largest, v0), v1), v2);
    largest = Largest(Largest(Largest(largest, v3), v4), v5);
    __m128 c0 = v0;
    __m128 c1 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 0, 3, 2));  // f1: 0 1 2 3
    __m128 c2 = v3;
    __m128 c3 = _mm_shuffle_ps(v4, v5, _MM_SHUFFLE(1, 0, 3, 2));  // f3: 0 1 2 3
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    const __m128 e01 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(3, 2, 1, 0));  // f0: 4 5, f1: 4 5
    const __m128 e23 = _mm_shuffle_ps(v4, v5, _MM_SHUFFLE(3, 2, 1, 0));  // f2: 4 5, f3: 4 5
    _mm_storeu_ps(row[0] + i, c0);
    _mm_storeu_ps(row[1] + i, c1);
    _mm_storeu_ps(row[2] + i, c2);
    _mm_storeu_ps(row[3] + i, c3);
    _mm_storeu_ps(row[4] + i, _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(row[5] + i, _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  return BelowBound(largest) ? i : 0;
}

uint32_t Deinterleave71(const float* x, uint32_t count, float* const rows[], uint32_t at) {
  float* const row[] = {rows[0] + at, rows[1] + at, rows[2] + at, rows[3] + at,
                        rows[4] + at, rows[5] + at, rows[6] + at, rows[7] + at};
  __m128i largest = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, x += 32) {
    __m128 lo0 = _mm_loadu_ps(x), hi0 = _mm_loadu_ps(x + 4);
    __m128 lo1 = _mm_loadu_ps(x + 8), hi1 = _mm_loadu_ps(x + 12);
    __m128 lo2 = _mm_loadu_ps(x + 16), hi2 = _mm_loadu_ps(x + 20);
    __m128 lo3 = _mm_loadu_ps(x + 24), hi3 = _mm_loadu_ps(x + 28);
    largest = Largest(Largest(Largest(Largest(largest, lo0), hi0), lo1), hi1);
    largest = Largest(Largest(Largest(Largest(largest, lo2), hi2), lo3), hi3);
    _MM_TRANSPOSE4_PS(lo0, lo1, lo2, lo3);
    _MM_TRANSPOSE4_PS(hi0, hi1, hi2, hi3);
    _mm_storeu_ps(row[0] + i, lo0);
    _mm_storeu_ps(row[1] + i, lo1);
    _mm_storeu_ps(row[2] + i, lo2);
    _mm_storeu_ps(row[3] + i, lo3);
    _mm_storeu_ps(row[4] + i, hi0);
    _mm_storeu_ps(row[5] + i, hi1);
    _mm_storeu_ps(row[6] + i, hi2);
    _mm_storeu_ps(row[7] + i, hi3);
  }
  return BelowBound(largest) ? i : 0;
}

uint32_t InterleaveStereo(const float* const rows[], uint32_t at, uint32_t count, float* y) {
  const float* const row[] = {rows[0] + at, rows[1] + at};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, y += 8) {
    const __m128 l = _mm_loadu_ps(row[0] + i);
    const __m128 r = _mm_loadu_ps(row[1] + i);
    _mm_storeu_ps(y, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(y + 4, _mm_unpackhi_ps(l, r));
  }
  return i;
}

uint32_t Interleave51(const float* const rows[], uint32_t at, uint32_t count, float* y) {
  const float* const row[] = {rows[0] + at, rows[1] + at, rows[2] + at,
                              rows[3] + at, rows[4] + at, rows[5] + at};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, y += 24) {
    __m128 f0 = _mm_loadu_ps(row[0] + i);
    __m128 f1 = _mm_loadu_ps(row[1] + i);
    __m128 f2 = _mm_loadu_ps(row[2] + i);
    __m128 f3 = _mm_loadu_ps(row[3] + i);
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);  // frame k: positions 0 1 2 3
    const __m128 p4 = _mm_loadu_ps(row[4] + i);
    const __m128 p5 = _mm_loadu_ps(row[5] + i);
    const __m128 e01 = _mm_unpacklo_ps(p4, p5);  // f0: 4 5, f1: 4 5
    const __m128 e23 = _mm_unpackhi_ps(p4, p5);  // f2: 4 5, f3: 4 5
    _mm_storeu_ps(y, f0);
    _mm_storeu_ps(y + 4, _mm_shuffle_ps(e01, f1, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(y + 8, _mm_shuffle_ps(f1, e01, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(y + 12, f2);
    _mm_storeu_ps(y + 16, _mm_shuffle_ps(e23, f3, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(y + 20, _mm_shuffle_ps(f3, e23, _MM_SHUFFLE(3, 2, 3, 2)));
  }
  return i;
}

uint32_t Interleave71(const float* const rows[], uint32_t at, uint32_t count, float* y) {
  const float* const row[] = {rows[0] + at, rows[1] + at, rows[2] + at, rows[3] + at,
                              rows[4] + at, rows[5] + at, rows[6] + at, rows[7] + at};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, y += 32) {
    __m128 lo0 = _mm_loadu_ps(row[0] + i), lo1 = _mm_loadu_ps(row[1] + i);
    __m128 lo2 = _mm_loadu_ps(row[2] + i), lo3 = _mm_loadu_ps(row[3] + i);
    __m128 hi0 = _mm_loadu_ps(row[4] + i), hi1 = _mm_loadu_ps(row[5] + i);
    __m128 hi2 = _mm_loadu_ps(row[6] + i), hi3 = _mm_loadu_ps(row[7] + i);
    _MM_TRANSPOSE4_PS(lo0, lo1, lo2, lo3);
    _MM_TRANSPOSE4_PS(hi0, hi1, hi2, hi3);
    _mm_storeu_ps(y, lo0);
    _mm_storeu_ps(y + 4, hi0);
    _mm_storeu_ps(y + 8, lo1);
    _mm_storeu_ps(y + 12, hi1);
    _mm_storeu_ps(y + 16, lo2);
    _mm_storeu_ps(y + 20, hi2);
    _mm_storeu_ps(y + 24, lo3);
    _mm_storeu_ps(y + 28, hi3);
  }
  return i;
}
#endif  // TAMBORIX_SSE2

// `count` frames of `channels` samples into the rows from index `at` on,
// each sample as SanitizeSample makes it: copied as they are where every
// sample is within the bound, sample by sample through SanitizeSample
// otherwise.
void Deinterleave(const float* x, uint32_t count, uint32_t channels, float* const rows[],
                  uint32_t at) {
  uint32_t i = 0;
#if TAMBORIX_SSE2
  if (channels == 2) i = DeinterleaveStereo(x, count, rows, at);
  if (channels == 6) i = Deinterleave51(x, count, rows, at);
  if (channels == 8) i = Deinterleave71(x, count, rows, at);
#endif
  const float* rest = x + i * channels;
  if (WithinBound(rest, (count - i) * channels)) {
    for (; i < count; ++i, rest += channels) {
      for (uint32_t c = 0; c < channels; ++c) rows[c][at + i] = rest[c];
    }
  } else {
    for (; i < count; ++i, rest += channels) {
      for (uint32_t c = 0; c < channels; ++c) rows[c][at + i] = SanitizeSample(rest[c]);
    }
  }
}

// `count` frames of `channels` samples from the rows' index `at` on:
// positions below `fed` from their rows, the others silent.
void Interleave(const float* const rows[], uint32_t at, uint32_t count, uint32_t fed,
                uint32_t channels, float* y) {
  uint32_t i = 0;
#if TAMBORIX_SSE2
  if (fed == channels && channels == 2) i = InterleaveStereo(rows, at, count, y);
  if (fed == channels && channels == 6) i = Interleave51(rows, at, count, y);
  if (fed == channels && channels == 8) i = Interleave71(rows, at, count, y);
#endif
  for (; i < count; ++i) {
    float* frame = y + i * channels;
    for (uint32_t c = 0; c < fed; ++c) frame[c] = rows[c][at + i];
    for (uint32_t c = fed; c < channels; ++c) frame[c] = 0.0f;
  }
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
      engineKernels = EngineFastestKernels();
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
  Deinterleave(take.part[0], take.frames[0], inCount, inRows, 0);
  Deinterleave(take.part[1], take.frames[1], inCount, inRows, take.frames[0]);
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
  Interleave(outRows, 0, put.frames[0], shared, outCount, put.part[0]);
  Interleave(outRows, put.frames[0], put.frames[1], shared, outCount, put.part[1]);
  if (put.staged) {
    const uint8_t* staging = reinterpret_cast<const uint8_t*>(blockOutput);
    std::memcpy(room.first, staging, room.firstLength);
    std::memcpy(room.second, staging + room.firstLength, outBytes - room.firstLength);
  }
  AdvanceWrite(*outputFifo, outBytes);
}
