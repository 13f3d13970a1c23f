// The host's parameter threads against its streaming thread: Process runs on
// one thread while a second sets and reads back parameters in a loop and a
// third only reads them. SetParameter and GetParameter take no lock, so the
// values must still come back whole: the setter reads back exactly what a
// single-threaded run of the same calls reads back at that point, and the
// reader only ever sees a value that such a run reads back for one of the
// values set (for a refused value, the one before it). Built under
// ThreadSanitizer in CI, where any unsynchronised access fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "tests/reliability/content.h"
#include "tests/reliability/stream_checks.h"

namespace {

struct TechDeleter {
  void operator()(ZALTechWrapper* tech) const { ZALDestroyTechInstance(tech); }
};
using TechPtr = std::unique_ptr<ZALTechWrapper, TechDeleter>;

// Accepted and refused values of every known id; the setter cycles through
// the ids, and through each id's values.
const struct {
  uint32_t id;
  std::vector<int32_t> values;
} kSettings[] = {
    {0, {0, 1, 7, 0, -1}},
    {1, {-10, 0, 30, 31, INT32_MIN, -904, 6}},
    {2, {-6, 0, 12, 13, INT32_MAX, -3}},
    {3, {-6, 0, 1, -100}},
    {6, {0, 1, 2, 5, -1}},
    {7, {-60, -3, 0, 1, -61}},
    {8, {-20, 0, 3}},
    {9, {-40, -3, -70}},
    {10, {-3, -12, 2}},
    {11, {1, 0, -1, 0}},
};
constexpr size_t kIds = std::size(kSettings);

// Step k of the setter's sequence.
struct Step {
  uint32_t id;
  int32_t value;
};
Step StepAt(size_t k) {
  const auto& s = kSettings[k % kIds];
  return {s.id, s.values[(k / kIds) % s.values.size()]};
}

// The sequence repeats after kPeriod steps; from the second period on, each
// step starts from the same settings as in the second.
size_t Period() {
  size_t period = 1;
  for (const auto& s : kSettings) {
    size_t a = period, b = s.values.size();
    while (b != 0) a = std::exchange(b, a % b);
    period = period / a * s.values.size();
  }
  return period * kIds;
}

TEST(Concurrency, ParameterThreadsWhileProcessRuns) {
  const size_t period = Period();

  // The single-threaded run: two periods, the read-back after every step.
  std::vector<int32_t> expected(2 * period);
  std::set<int32_t> possible[12];
  {
    TechPtr alone(ZALCreateTechInstance());
    ASSERT_TRUE(alone->LockedInit(48000, 8, 8, true));
    for (uint32_t id : reliability::kKnownParameters) {
      int32_t value = 0;
      ASSERT_TRUE(alone->GetParameter(id, &value));
      possible[id].insert(value);
    }
    for (size_t k = 0; k < expected.size(); ++k) {
      const Step s = StepAt(k);
      ASSERT_TRUE(alone->SetParameter(s.id, s.value));
      ASSERT_TRUE(alone->GetParameter(s.id, &expected[k]));
      possible[s.id].insert(expected[k]);
    }
  }

  TechPtr tech(ZALCreateTechInstance());
  ASSERT_TRUE(tech->LockedInit(48000, 8, 8, true));
  const auto& lib = static_cast<const ZALTechWrapperTamborix_Lib&>(*tech);

  std::atomic<bool> stop{false};
  std::atomic<size_t> steps{0};
  std::atomic<long> setterMismatches{0}, readerMismatches{0}, reads{0}, refusedIds{0};
  std::thread setter([&] {
    for (size_t k = 0; !stop.load(); ++k) {
      const Step s = StepAt(k);
      if (!tech->SetParameter(s.id, s.value)) ++refusedIds;
      int32_t value = 0;
      if (!tech->GetParameter(s.id, &value)) ++refusedIds;
      const size_t at = k < period ? k : period + k % period;
      if (value != expected[at]) ++setterMismatches;
      steps.store(k + 1);
    }
  });
  std::thread reader([&] {
    std::mt19937 random(3);
    while (!stop.load()) {
      const uint32_t id = reliability::kKnownParameters[random() % kIds];
      int32_t value = 0;
      if (!tech->GetParameter(id, &value)) ++refusedIds;
      if (possible[id].count(value) == 0) ++readerMismatches;
      ++reads;
    }
  });

  // Stream until the setter has been through its whole sequence a few times
  // while blocks ran (and for a bounded time at most).
  reliability::Content content(8, 48000, 5);
  std::mt19937 random(9);
  std::vector<float> input(2048 * 8), output(2048 * 8);
  long failedCalls = 0, nonFinite = 0, drifts = 0, calls = 0;
  while (calls < 400 || (steps.load() < 3 * period && calls < 20000)) {
    const uint32_t frames = 1 + random() % 2048;
    content.Fill(input.data(), frames);
    if (!tech->Process(input.data(), frames, output.data())) ++failedCalls;
    for (uint32_t k = 0; k < frames * 8; ++k) nonFinite += std::isfinite(output[k]) ? 0 : 1;
    drifts += reliability::FramesInFlight(lib) != reliability::kBlock;
    ++calls;
  }
  stop = true;
  setter.join();
  reader.join();

  EXPECT_GE(steps.load(), 3 * period) << "the setter did not get through its sequence";
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(setterMismatches.load(), 0);
  EXPECT_EQ(readerMismatches.load(), 0);
  EXPECT_EQ(refusedIds.load(), 0);
  EXPECT_EQ(failedCalls, 0);
  EXPECT_EQ(nonFinite, 0);
  EXPECT_EQ(drifts, 0);
}

}  // namespace
