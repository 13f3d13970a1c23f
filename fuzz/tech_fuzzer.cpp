// libFuzzer target of the tech's host interface. Each input is decoded into a
// sequence of operations on one or two tech objects, as a host could make
// them: create, LockedInit with any rate and channel counts, SetParameter and
// GetParameter with any id and value, Process with any frame count and any
// samples (NaN, infinities, subnormals, the largest floats, ordinary audio),
// the reserved operations, destroy; and Init called directly, as a host that
// skips LockedInit would. After every call it checks what the
// interface promises (reliability::StreamModel and friends): the call's
// result, the parameter read-backs, the frames in flight, the stream's
// delay, silence where the stream has none, finite output, and an engine
// state that stays finite. At the end of each input every object that streams
// is given ordinary audio with ordinary settings, and its output must be
// finite, bounded and alive.
//
// The first byte chooses the layout: two independent objects, or an object
// and its twin. The twin receives the same operations, but each Process call
// cut into smaller calls and its samples as the engine must see them (NaN
// and infinities as 0.0, finite samples bounded to +-2^20); its output must
// be the same bit for bit.
//
// Any failed check aborts, which libFuzzer reports as a crash with the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "tests/reliability/stream_checks.h"

namespace {

using reliability::ParameterModel;
using reliability::StreamModel;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tech_fuzzer: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

void RequireClean(const std::string& problem, const char* where) {
  if (!problem.empty()) Fail(std::string(where) + ": " + problem);
}

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kLongestCall = 5000;          // frames per Process call
constexpr uint64_t kFrameBudget = 1u << 17;      // frames per object and input
constexpr uint8_t kTechIdBytes[16] = {0x98, 0xC9, 0x02, 0x3B, 0x68, 0x28, 0x21, 0x4A,
                                      0x91, 0x39, 0x73, 0xD5, 0x70, 0xDA, 0xF4, 0xB1};

// A buffer of exactly `count` floats on the heap, so that AddressSanitizer
// sees any access beyond it (a count of 0 gives a block of no floats).
struct Floats {
  explicit Floats(size_t count) : size(count), data(new float[count]) {}
  size_t size;
  std::unique_ptr<float[]> data;
};

struct Slot {
  ZALTechWrapper* tech = nullptr;
  ParameterModel parameters;
  StreamModel stream;
  uint64_t framesProcessed = 0;
  // Init was called directly with other channel counts than the recorded
  // ones: the FIFOs no longer fit the counts Process works with. Nothing
  // is promised about that stream but memory safety and finite output.
  bool mismatched = false;

  ZALTechWrapperTamborix_Lib& Lib() { return *static_cast<ZALTechWrapperTamborix_Lib*>(tech); }
};

// --- Decoding ----------------------------------------------------------------

uint32_t PickRate(FuzzedDataProvider& in) {
  static const uint32_t rates[] = {0,     1,     8000,  22050, 32000,  38049,  38050,
                                   44100, 46049, 46050, 48000, 96000, 192000, UINT32_MAX};
  if (in.ConsumeBool()) return in.PickValueInArray(rates);
  return in.ConsumeIntegral<uint32_t>();
}

// Mostly counts a stream can have, sometimes anything up to 64.
uint32_t PickChannels(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<uint8_t>(0, 3) != 0) return in.ConsumeIntegralInRange<uint32_t>(2, 8);
  return in.ConsumeIntegralInRange<uint32_t>(0, 64);
}

uint32_t PickId(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<uint8_t>(0, 15) != 0) return in.ConsumeIntegralInRange<uint32_t>(0, 13);
  return in.ConsumeIntegral<uint32_t>();
}

int32_t PickValue(FuzzedDataProvider& in) {
  static const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -100000, -905, -904, -903, -760,
                                   -759, -61,  -60, -59, -12, -4, -3, -1, 0, 1, 2, 3, 5, 6, 7,
                                   12, 13, 29, 30, 31, 770, 771, 100000, INT32_MAX - 1, INT32_MAX};
  switch (in.ConsumeIntegralInRange<uint8_t>(0, 2)) {
    case 0: return in.PickValueInArray(values);
    case 1: return in.ConsumeIntegralInRange<int32_t>(-100, 100);
    default: return in.ConsumeIntegral<int32_t>();
  }
}

uint32_t PickFrames(FuzzedDataProvider& in) {
  static const uint32_t frames[] = {0, 1, 2, 13, 14, 15, 255, 256, 257, 270, 511, 512,
                                    513, 1000, 1023, 1024, 2048, 4095, 4096, 4097, kLongestCall};
  if (in.ConsumeBool()) return in.PickValueInArray(frames);
  return in.ConsumeIntegralInRange<uint32_t>(0, kLongestCall);
}

float Special(uint32_t k) {
  const float inf = std::numeric_limits<float>::infinity();
  const float max = std::numeric_limits<float>::max();
  const float min = std::numeric_limits<float>::min();
  const float tiny = std::numeric_limits<float>::denorm_min();
  uint32_t signalingBits = 0x7f800001u;
  float signaling;
  std::memcpy(&signaling, &signalingBits, sizeof signaling);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            signaling, inf, -inf, max, -max, min, -min, tiny, -tiny, 1e-40f,
                            1048576.0f, -1048576.0f, 1048577.0f, 1e30f, -1e30f, 1000.0f, -1000.0f,
                            1.0f, -1.0f, 0.0f, -0.0f, 0.5f};
  return specials[k % (sizeof specials / sizeof specials[0])];
}

struct Random {
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  float Uniform() { return static_cast<float>(Next() >> 8) * (2.0f / 16777216.0f) - 1.0f; }
};

// Fills `x` (frames x channels) with one kind of content chosen by the input.
void FillSamples(FuzzedDataProvider& in, float* x, uint32_t frames, uint32_t channels) {
  static const float amplitudes[] = {1e-6f, 1e-4f, 0.003f, 0.03f, 0.15f, 0.5f, 1.0f, 1000.0f};
  const size_t n = static_cast<size_t>(frames) * channels;
  const uint8_t kind = in.ConsumeIntegralInRange<uint8_t>(0, 7);
  const float amplitude = in.PickValueInArray(amplitudes);
  Random random{in.ConsumeIntegral<uint32_t>() | 1u};
  switch (kind) {
    case 0:  // silence
      std::fill(x, x + n, 0.0f);
      break;
    case 1: {  // a tone per channel
      const double step = 2.0 * kPi * in.ConsumeIntegralInRange<uint32_t>(1, 24000) / 48000.0;
      for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
          x[i * channels + c] = amplitude * static_cast<float>(std::sin(step * (i + 1) * (c + 1)));
        }
      }
      break;
    }
    case 2:  // noise
      for (size_t k = 0; k < n; ++k) x[k] = amplitude * random.Uniform();
      break;
    case 3: {  // the input's own bytes as samples, repeated
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(4 * in.ConsumeIntegralInRange<size_t>(1, 32));
      const size_t count = bytes.size() / 4;
      if (count == 0) {
        std::fill(x, x + n, 0.0f);
        break;
      }
      for (size_t k = 0; k < n; ++k) std::memcpy(&x[k], &bytes[4 * (k % count)], 4);
      break;
    }
    case 4:  // nothing but special values
      for (size_t k = 0; k < n; ++k) x[k] = Special(random.Next());
      break;
    case 5: {  // noise with special values sprinkled in
      const uint32_t density = in.ConsumeIntegralInRange<uint32_t>(1, 64);
      for (size_t k = 0; k < n; ++k) {
        x[k] = random.Next() % density == 0 ? Special(random.Next()) : amplitude * random.Uniform();
      }
      break;
    }
    case 6: {  // silence with a loud burst
      std::fill(x, x + n, 0.0f);
      const uint32_t start = frames ? random.Next() % frames : 0;
      const uint32_t length = in.ConsumeIntegralInRange<uint32_t>(1, 600);
      for (uint32_t i = start; i < frames && i < start + length; ++i) {
        for (uint32_t c = 0; c < channels; ++c) x[i * channels + c] = (i & 1 ? 1.0f : -1.0f) * amplitude;
      }
      break;
    }
    default:  // subnormal noise
      for (size_t k = 0; k < n; ++k) x[k] = random.Uniform() * 1e-39f;
      break;
  }
}

// --- Operations and their checks ---------------------------------------------

void CheckNewObject(Slot& s) {
  Require(s.tech != nullptr, "ZALCreateTechInstance returned null");
  Require(s.tech->inputChannels == 2 && s.tech->outputChannels == 2, "a new object is not stereo");
  s.parameters.Defaults();
  RequireClean(reliability::CheckParameters(s.Lib(), s.parameters), "new object");
  s.stream.Start(2, 2);
  Require(reliability::FramesInFlight(s.Lib()) == reliability::kBlock, "a new object holds no block");
  s.framesProcessed = 0;
  s.mismatched = false;
}

void Create(Slot& s) {
  if (s.tech != nullptr) return;
  s.tech = ZALCreateTechInstance();
  CheckNewObject(s);
}

void Destroy(Slot& s) {
  ZALDestroyTechInstance(s.tech);
  s.tech = nullptr;
  s.stream.Stop();
}

// LockedInit, or Init called directly (`locked` false), which leaves the
// recorded channel counts as they were.
void Initialise(Slot& s, bool locked, uint32_t rate, uint32_t inputs, uint32_t outputs,
                bool restore) {
  ZALTechWrapperTamborix_Lib& lib = s.Lib();
  const uint32_t inputHeld = reliability::HeldFloats(lib.InputFifo());
  const uint32_t outputHeld = reliability::HeldFloats(lib.OutputFifo());
  const uint32_t recordedInputs = s.tech->inputChannels;
  const uint32_t recordedOutputs = s.tech->outputChannels;
  const bool ok = locked ? s.tech->LockedInit(rate, inputs, outputs, restore)
                         : s.tech->Init(rate, inputs, outputs, restore);
  const bool expected = inputs >= 2 && inputs <= 8 && outputs >= 2 && outputs <= 8;
  Require(ok == expected, "Init result");
  if (!ok) {
    // A refused Init changes nothing but, through LockedInit, the counts.
    Require(locked ? s.tech->inputChannels == 0 && s.tech->outputChannels == 0
                   : s.tech->inputChannels == recordedInputs && s.tech->outputChannels == recordedOutputs,
            "a refused Init left the wrong channel counts");
    Require(reliability::HeldFloats(lib.InputFifo()) == inputHeld &&
                reliability::HeldFloats(lib.OutputFifo()) == outputHeld,
            "a refused Init changed the FIFOs");
    RequireClean(reliability::CheckParameters(lib, s.parameters), "refused Init");
    if (locked) s.stream.Stop();
    return;
  }
  if (!locked) {
    Require(s.tech->inputChannels == recordedInputs && s.tech->outputChannels == recordedOutputs,
            "Init changed the recorded counts");
    s.mismatched = inputs != recordedInputs || outputs != recordedOutputs;
  } else {
    Require(s.tech->inputChannels == inputs && s.tech->outputChannels == outputs,
            "LockedInit did not record the counts");
    s.mismatched = false;
  }
  if (restore) s.parameters.Defaults();
  RequireClean(reliability::CheckParameters(lib, s.parameters), "LockedInit");
  const int32_t expectedRate = rate < 38050u ? 32 : rate < 46050u ? 44 : 48;
  for (const ChannelState& c : lib.Engine()->bank->channels) {
    Require(c.samplesPerMs == expectedRate, "rate not snapped as documented");
  }
  Require(reliability::HeldFloats(lib.InputFifo()) == 0, "input FIFO not empty after Init");
  const FifoRegions held = ReadableRegions(*lib.OutputFifo());
  Require(held.total == outputs * reliability::kBlock * sizeof(float), "output FIFO not one block");
  for (uint32_t b = 0; b < held.firstLength; ++b) Require(held.first[b] == 0, "leading block not silent");
  for (uint32_t b = 0; b < held.secondLength; ++b) Require(held.second[b] == 0, "leading block not silent");
  if (s.mismatched) {
    s.stream.Stop();
  } else {
    s.stream.Start(inputs, outputs);
  }
}

void SetParameter(Slot& s, uint32_t id, int32_t value) {
  const bool expected = s.parameters.Set(id, value);
  Require(s.tech->SetParameter(id, value) == expected, "SetParameter result");
  RequireClean(reliability::CheckParameters(s.Lib(), s.parameters),
               ("SetParameter(" + std::to_string(id) + ", " + std::to_string(value) + ")").c_str());
}

void GetParameter(Slot& s, uint32_t id, bool nullResult) {
  if (reliability::KnownParameter(id)) {
    int32_t value = 0x5a5a5a5a;
    Require(s.tech->GetParameter(id, &value), "GetParameter refused a known id");
    Require(value == s.parameters.ReadBack(id), "GetParameter value");
    return;
  }
  // An unknown id neither succeeds nor writes; it must not even need a result.
  int32_t value = 0x5a5a5a5a;
  Require(!s.tech->GetParameter(id, nullResult ? nullptr : &value), "GetParameter took an unknown id");
  Require(value == 0x5a5a5a5a, "GetParameter wrote the result of an unknown id");
}

void CheckTechId(Slot& s) {
  const ZALTechGuid* id = s.tech->GetTechId();
  Require(id == &TamborixTechId && id == s.tech->GetTechId(), "GetTechId address");
  Require(std::memcmp(id, kTechIdBytes, 16) == 0, "GetTechId bytes");
}

// One Process call of `frames` frames, cut into calls of the sizes `pieces`
// gives (all at once when it gives nothing), with every check. Returns the
// output.
Floats Process(Slot& s, const Floats& input, uint32_t frames, const std::vector<uint32_t>& pieces) {
  ZALTechWrapperTamborix_Lib& lib = s.Lib();
  const uint32_t inputs = s.tech->inputChannels;
  const uint32_t outputs = s.tech->outputChannels;
  const bool streaming = inputs != 0 && outputs != 0;
  Floats output(static_cast<size_t>(frames) * outputs);
  std::fill(output.data.get(), output.data.get() + output.size,
            std::numeric_limits<float>::quiet_NaN());
  const std::vector<float> before(input.data.get(), input.data.get() + input.size);

  uint32_t done = 0;
  size_t piece = 0;
  do {
    uint32_t n = frames - done;
    if (!pieces.empty()) n = std::min(n, std::max<uint32_t>(1, pieces[piece++ % pieces.size()]));
    // Exact-size copies of this call's part, so that any access beyond it
    // is seen.
    Floats in(static_cast<size_t>(n) * inputs), out(static_cast<size_t>(n) * outputs);
    std::memcpy(in.data.get(), input.data.get() + static_cast<size_t>(done) * inputs, in.size * sizeof(float));
    std::fill(out.data.get(), out.data.get() + out.size, std::numeric_limits<float>::quiet_NaN());
    s.stream.Take(lib, in.data.get(), n);
    const bool ok = s.tech->Process(in.data.get(), n, out.data.get());
    // Every call streams while the object has a stream; without one (after a
    // refused LockedInit) every call is refused.
    if (!s.mismatched) Require(ok == streaming, "Process result");
    for (size_t k = 0; k < out.size; ++k) Require(std::isfinite(out.data[k]), "non-finite output");
    if (streaming) {
      const uint64_t blocksBefore = s.stream.Frames() / reliability::kBlock;
      RequireClean(s.stream.Check(lib, out.data.get()), "Process");
      if (s.mismatched || s.stream.Frames() / reliability::kBlock != blocksBefore) {
        RequireClean(reliability::CheckEngineState(*lib.Engine()), "engine state after a block");
      }
    }
    std::memcpy(output.data.get() + static_cast<size_t>(done) * outputs, out.data.get(), out.size * sizeof(float));
    done += n;
  } while (done < frames);
  Require(before.empty() ||
              std::memcmp(before.data(), input.data.get(), input.size * sizeof(float)) == 0,
          "Process wrote to its input");
  s.framesProcessed += frames;
  return output;
}

// Ordinary settings and ordinary audio after whatever came before: the
// output must be finite, within +-1000 (full scale is 1.0) and alive, not
// frozen at one value.
void CheckRecovery(Slot& s) {
  if (s.tech == nullptr || s.tech->inputChannels == 0 || s.mismatched) return;
  const uint32_t settings[][2] = {{0, 1}, {1, 0}, {2, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}};
  for (const auto& p : settings) SetParameter(s, p[0], static_cast<int32_t>(p[1]));
  const uint32_t inputs = s.tech->inputChannels;
  const uint32_t outputs = s.tech->outputChannels;
  const uint32_t frames = 6 * reliability::kBlock;
  Floats input(static_cast<size_t>(frames) * inputs);
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < inputs; ++c) {
      input.data[i * inputs + c] = 0.25f * static_cast<float>(std::sin(0.0654 * i * (c + 1)));
    }
  }
  const Floats output = Process(s, input, frames, {});
  float low = 0.0f, high = 0.0f;
  for (uint32_t i = frames - 2 * reliability::kBlock; i < frames; ++i) {
    for (uint32_t c = 0; c < 2; ++c) {
      const float y = output.data[i * outputs + c];
      Require(std::isfinite(y) && std::fabs(y) <= 1000.0f, "ordinary audio gave wild output");
      low = std::min(low, y);
      high = std::max(high, y);
    }
  }
  Require(high - low > 1e-6f, "ordinary audio gave frozen output");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool twin = in.ConsumeBool();
  Slot slots[2];
  slots[0].tech = ZALCreateTechInstance();
  CheckNewObject(slots[0]);
  if (twin) {
    slots[1].tech = ZALCreateTechInstance();
    CheckNewObject(slots[1]);
  }
  // The twin's Process calls: the same stream in smaller pieces.
  std::vector<uint32_t> pieces;
  if (twin) {
    static const uint32_t sizes[] = {1, 7, 100, 255, 256, 257, 1000};
    const int count = in.ConsumeIntegralInRange<int>(1, 4);
    for (int k = 0; k < count; ++k) pieces.push_back(in.PickValueInArray(sizes));
  }

  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 10);
    const int index = twin ? 0 : in.ConsumeIntegralInRange<int>(0, 1);
    const int count = twin ? 2 : 1;
    Slot* targets[2] = {&slots[index], &slots[1]};
    if (op == 0) {
      for (int k = 0; k < count; ++k) Create(*targets[k]);
      continue;
    }
    if (op == 1) {
      for (int k = 0; k < count; ++k) Destroy(*targets[k]);
      continue;
    }
    if (op == 2) {
      ZALDestroyTechInstance(nullptr);
      continue;
    }
    if (targets[0]->tech == nullptr) continue;
    switch (op) {
      case 3:
      case 10: {
        const uint32_t rate = PickRate(in);
        const uint32_t inputs = PickChannels(in);
        const uint32_t outputs = PickChannels(in);
        const bool restore = in.ConsumeBool();
        for (int k = 0; k < count; ++k) Initialise(*targets[k], op == 3, rate, inputs, outputs, restore);
        break;
      }
      case 4:
      case 5: {
        const uint32_t id = PickId(in);
        const int32_t value = PickValue(in);
        for (int k = 0; k < count; ++k) SetParameter(*targets[k], id, value);
        break;
      }
      case 6: {
        const uint32_t id = PickId(in);
        const bool nullResult = in.ConsumeBool();
        for (int k = 0; k < count; ++k) GetParameter(*targets[k], id, nullResult);
        break;
      }
      case 7: {
        const uint32_t a = in.ConsumeIntegral<uint32_t>(), b = in.ConsumeIntegral<uint32_t>(),
                       c = in.ConsumeIntegral<uint32_t>();
        for (int k = 0; k < count; ++k) {
          Require(!targets[k]->tech->ReservedOperationA(a, b, c), "ReservedOperationA succeeded");
          Require(!targets[k]->tech->ReservedOperationB(a, b, c), "ReservedOperationB succeeded");
          CheckTechId(*targets[k]);
        }
        break;
      }
      default: {
        Slot& s = *targets[0];
        const uint32_t frames = PickFrames(in);
        if (s.framesProcessed + frames > kFrameBudget) break;
        Floats input(static_cast<size_t>(frames) * s.tech->inputChannels);
        FillSamples(in, input.data.get(), frames, s.tech->inputChannels);
        const Floats output = Process(s, input, frames, {});
        // (a mismatched stream stalls where its calls happen to end)
        if (twin && !s.mismatched) {
          // The twin gets the samples as the engine must see them: NaN and
          // infinities as 0.0, the largest finite ones bounded.
          Floats bounded(input.size);
          for (size_t k = 0; k < input.size; ++k) bounded.data[k] = reliability::Bounded(input.data[k]);
          const Floats other = Process(slots[1], bounded, frames, pieces);
          Require(std::memcmp(output.data.get(), other.data.get(), output.size * sizeof(float)) == 0,
                  "the twin's output differs: the stream depends on how it is cut into calls, "
                  "or a sample was not taken as the engine must see it");
        }
        break;
      }
    }
  }

  for (Slot& s : slots) {
    CheckRecovery(s);
    Destroy(s);
  }
  return 0;
}
