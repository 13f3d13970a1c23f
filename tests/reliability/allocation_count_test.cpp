// No heap traffic on the streaming path: after Init, Process (and the
// parameter calls a host makes between buffers) never allocate or free,
// whatever the buffer sizes, channel layouts, settings and content. Counted
// by tests/support/allocation_counter (operator new and delete and, in
// builds without a sanitizer, the C allocation functions too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "tests/reliability/content.h"
#include "tests/support/allocation_counter.h"

namespace {

struct Counts {
  long allocations;
  long frees;
};

// What `f` did to the heap.
template <typename F>
Counts Counted(F&& f) {
  const tamborix_testing::AllocationCounts c = tamborix_testing::CountAllocations(f);
  return {c.allocations, c.frees};
}

struct TechDeleter {
  void operator()(ZALTechWrapper* tech) const { ZALDestroyTechInstance(tech); }
};

// The counters see what they should: a buffer made and released while they
// run counts once each way.
TEST(NoHeapInProcess, TheCountersSeeAnAllocation) {
  volatile float* sink = nullptr;
  const Counts c = Counted([&] {
    std::vector<float> v(100, 1.0f);
    sink = v.data();
  });
  (void)sink;
  EXPECT_EQ(c.allocations, 1);
  EXPECT_EQ(c.frees, 1);
#ifdef TAMBORIX_COUNT_MALLOC
  volatile void* raw = nullptr;
  const Counts m = Counted([&] {
    void* p = std::malloc(24);
    raw = p;
    std::free(p);
  });
  (void)raw;
  EXPECT_EQ(m.allocations, 1);
  EXPECT_EQ(m.frees, 1);
#endif
}

// Ten thousand Process calls over five stream layouts, sizes from 0 to 5000
// frames, content from silence to NaN runs and hot noise, parameters moved
// between calls, some calls in place: not one allocation or free inside
// Process, SetParameter or GetParameter.
TEST(NoHeapInProcess, TenThousandCallsOfVariedSizes) {
  const struct {
    uint32_t rate, inputs, outputs;
  } layouts[] = {{48000, 2, 2}, {44100, 6, 6}, {32000, 8, 8}, {48000, 8, 2}, {96000, 2, 8}};
  constexpr uint32_t kLongest = 5000;
  constexpr int kCallsPerLayout = 2000;
  std::mt19937 random(2024);
  std::vector<float> input(kLongest * 8), output(kLongest * 8);
  Counts process{0, 0}, parameters{0, 0};
  int calls = 0, refused = 0;
  for (const auto& l : layouts) {
    std::unique_ptr<ZALTechWrapper, TechDeleter> tech(ZALCreateTechInstance());
    ASSERT_NE(tech, nullptr);
    ASSERT_TRUE(tech->LockedInit(l.rate, l.inputs, l.outputs, true));
    reliability::Content content(l.inputs, l.rate, calls + 1);
    for (int k = 0; k < kCallsPerLayout; ++k, ++calls) {
      // Mostly host-like sizes, with the block edges and the extremes.
      static const uint32_t edges[] = {0, 1, 255, 256, 257, 511, 512, 513, kLongest};
      const uint32_t frames = random() % 4 == 0 ? edges[random() % 9] : random() % (kLongest + 1);
      content.Fill(input.data(), frames);
      if (k % 20 == 0) {
        const uint32_t id = random() % 13;
        const int32_t value = static_cast<int32_t>(random() % 100) - 70;
        const Counts p = Counted([&] {
          int32_t readBack = 0;
          tech->SetParameter(id, value);
          tech->GetParameter(id, &readBack);
        });
        parameters.allocations += p.allocations;
        parameters.frees += p.frees;
      }
      // Every third call in place, where the layout allows it.
      float* out = l.outputs <= l.inputs && k % 3 == 0 ? input.data() : output.data();
      bool ok = false;
      const Counts c = Counted([&] { ok = tech->Process(input.data(), frames, out); });
      process.allocations += c.allocations;
      process.frees += c.frees;
      refused += ok ? 0 : 1;
    }
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(process.allocations, 0);
  EXPECT_EQ(process.frees, 0);
  EXPECT_EQ(parameters.allocations, 0);
  EXPECT_EQ(parameters.frees, 0);
}

}  // namespace
