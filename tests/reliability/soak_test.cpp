// Soak: a long 8-channel 48 kHz stream of varied content (tones, sweeps,
// noise, silence, bursts, hot noise, NaN and infinity runs, subnormals)
// through one tech object, in calls of random sizes, with a parameter
// change every two to five seconds of audio (gains, trims, mode, and the
// side pair and leveling switched on and off). Throughout: every Process
// returns true, every output sample is finite, the FIFOs always hold one
// block (the delay never drifts), bypassed blocks are exactly the input 270
// frames earlier times the bypass gain, silent positions stay silent, the
// parameters read back as set, the engine's state stays finite, and memory
// stays where it was after the first minute.
//
// TAMBORIX_SOAK_SECONDS sets the length of the stream in seconds of audio:
// an hour by default (about half a minute optimised), shorter in the
// sanitizer builds, e.g.
//   TAMBORIX_SOAK_SECONDS=900 build-asan/tests/reliability/reliability_soak_test
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "tests/reliability/content.h"
#include "tests/reliability/stream_checks.h"

namespace {

using reliability::ParameterModel;
using reliability::StreamModel;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 8;
constexpr uint32_t kLongestCall = 4096;

uint64_t SoakSeconds() {
  const char* text = std::getenv("TAMBORIX_SOAK_SECONDS");
  if (text == nullptr || *text == '\0') return 3600;
  return std::strtoull(text, nullptr, 10);
}

// Resident memory in bytes.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Heap bytes in use, as the C library counts them (not meaningful under a
// sanitizer, which has its own allocator).
long HeapBytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return static_cast<long>(mallinfo2().uordblks);
#else
  return 0;
#endif
}

struct TechDeleter {
  void operator()(ZALTechWrapper* tech) const { ZALDestroyTechInstance(tech); }
};

TEST(Soak, VariedEightChannelStreamInCallsOfRandomSizes) {
  const uint64_t seconds = SoakSeconds();
  ASSERT_GT(seconds, 60u) << "the soak needs more than its first minute";
  const uint64_t totalFrames = seconds * kRate;

  std::unique_ptr<ZALTechWrapper, TechDeleter> tech(ZALCreateTechInstance());
  ASSERT_NE(tech, nullptr);
  auto& lib = static_cast<ZALTechWrapperTamborix_Lib&>(*tech);
  ASSERT_TRUE(tech->LockedInit(kRate, kChannels, kChannels, true));
  ParameterModel parameters;
  StreamModel stream;
  stream.Start(kChannels, kChannels);
  reliability::Content content(kChannels, kRate, 7);
  std::mt19937 random(11);
  std::vector<float> input(kLongestCall * kChannels), output(kLongestCall * kChannels);

  uint64_t done = 0, calls = 0, refusedCalls = 0, bypassedCalls = 0, sidePairCalls = 0;
  uint64_t nextChange = kRate;
  float largest = 0.0f;
  long residentBefore = 0, heapBefore = 0;
  std::string problem;
  while (done < totalFrames && problem.empty()) {
    if (done >= nextChange) {
      nextChange = done + 2 * kRate + random() % (3 * kRate);
      // A switch every time, and one gain, trim or the mode.
      const uint32_t toggle = random() % 3 == 0 ? 11u : 0u;
      const int32_t on = toggle == 0 ? (random() % 10 < 7) : (random() % 2);
      struct {
        uint32_t id;
        int32_t low, high;
      } const ranges[] = {{1, -20, 31}, {2, -20, 13}, {3, -30, 1}, {6, -1, 3},
                          {7, -61, 1},  {8, -61, 1},  {9, -61, 1}, {10, -61, 1}};
      const auto& r = ranges[random() % 8];
      const int32_t value = r.low + static_cast<int32_t>(random() % (r.high - r.low + 1));
      for (const auto& [id, v] : {std::pair<uint32_t, int32_t>{toggle, on}, {r.id, value}}) {
        ASSERT_EQ(tech->SetParameter(id, v), parameters.Set(id, v)) << "id " << id;
      }
      problem = reliability::CheckParameters(lib, parameters);
      if (!problem.empty()) break;
    }

    const uint32_t frames = std::min<uint64_t>(
        random() % 50 == 0 ? 0 : 1 + random() % kLongestCall, totalFrames - done);
    content.Fill(input.data(), frames);
    stream.Take(lib, input.data(), frames);
    if (!tech->Process(input.data(), frames, output.data())) ++refusedCalls;
    problem = stream.Check(lib, output.data());
    if (problem.empty()) problem = reliability::CheckEngineState(*lib.Engine());
    float peak = 0.0f;
    for (uint32_t k = 0; k < frames * kChannels; ++k) {
      const float a = std::fabs(output[k]);
      peak = a > peak ? a : peak;
    }
    largest = std::max(largest, peak);
    const EngineState& s = *lib.Engine()->state;
    bypassedCalls += s.enabled == 0;
    sidePairCalls += Params(s, kE6).sidePairOn != 0;
    ++calls;
    const uint64_t before = done;
    done += frames;
    if (before < 60 * kRate && done >= 60 * kRate) {
      residentBefore = ResidentBytes();
      heapBefore = HeapBytes();
    }
  }
  const long residentAfter = ResidentBytes();
  const long heapAfter = HeapBytes();

  std::printf(
      "soak: %.3f h of audio (%u channels, %u Hz), %llu calls, largest |output| %g, "
      "leveling off in %.0f %% and side pair on in %.0f %% of the calls, content kinds %#x; "
      "resident memory %ld kB after the first minute and %ld kB at the end, heap in use %ld and %ld bytes\n",
      done / (3600.0 * kRate), kChannels, kRate, static_cast<unsigned long long>(calls), largest,
      100.0 * bypassedCalls / calls, 100.0 * sidePairCalls / calls, content.KindsSeen(),
      residentBefore / 1024, residentAfter / 1024, heapBefore, heapAfter);
  EXPECT_EQ(problem, "") << "after " << done << " frames";
  EXPECT_EQ(done, totalFrames);
  EXPECT_EQ(refusedCalls, 0u);
  EXPECT_EQ(content.KindsSeen(), (1u << reliability::Content::kKinds) - 1) << "some content never played";
  EXPECT_GT(bypassedCalls, 0u);
  EXPECT_GT(sidePairCalls, 0u);
  EXPECT_LE(residentAfter - residentBefore, 256 * 1024) << "resident memory grew";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(heapAfter, heapBefore) << "heap in use changed";
#endif
}

}  // namespace
