// The host's parameter thread against its streaming thread: SetParameter and
// GetParameter take no lock and may run while Process runs. Built under
// ThreadSanitizer in CI, where any unsynchronised access fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "tech_support.h"

namespace {

using tech_test::NewTech;
using tech_test::Noise;
using tech_test::TechPtr;

TEST(TechThreads, SetParameterWhileProcessRuns) {
  TechPtr tech = NewTech();
  ASSERT_TRUE(tech->LockedInit(48000, 8, 8, true));

  // Accepted and refused values of every known id.
  const struct {
    uint32_t id;
    std::vector<int32_t> values;
  } settings[] = {
      {0, {1, 0, 1}},         {1, {-10, 0, 30, 31}}, {2, {-6, 0, 12, 13}},
      {3, {-6, 0, 1}},        {6, {0, 1, 2, 5}},     {7, {-60, -3, 0, 1, -61}},
      {8, {-20, 0, 3}},       {9, {-40, -3, -70}},   {10, {-3, -12, 2}},
      {11, {1, 0, 1}},
  };

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> refusedIds{0};
  std::thread parameters([&] {
    uint32_t i = 0;
    while (!stop.load()) {
      const auto& s = settings[i % std::size(settings)];
      if (!tech->SetParameter(s.id, s.values[(i / std::size(settings)) % s.values.size()])) {
        ++refusedIds;
      }
      int32_t value = 0;
      if (!tech->GetParameter(s.id, &value)) ++refusedIds;
      ++i;
      ++calls;
    }
  });
  while (calls.load() == 0) std::this_thread::yield();

  // Keep streaming until the parameter thread has been busy throughout many
  // blocks.
  const std::vector<float> input = Noise(12000, 8, 31);
  std::vector<float> output(input.size());
  uint32_t failedCalls = 0;
  size_t nonFinite = 0;
  for (int round = 0; round < 20 && (round < 2 || calls.load() < 20000); ++round) {
    for (size_t frame = 0; frame < 12000; frame += 300) {
      if (!tech->Process(input.data() + frame * 8, 300, output.data() + frame * 8)) ++failedCalls;
    }
    for (float x : output) nonFinite += std::isfinite(x) ? 0 : 1;
  }
  stop = true;
  parameters.join();

  EXPECT_EQ(failedCalls, 0u);
  EXPECT_EQ(nonFinite, 0u);
  EXPECT_EQ(refusedIds.load(), 0u);
  EXPECT_GT(calls.load(), 0u);
}

}  // namespace
