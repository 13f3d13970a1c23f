// The meter's parts and edges: the K-weighting against BS.1770-4's printed
// coefficients, the rates it refuses, the channel weights, the readings of
// silence and of programmes too short to gate, samples that are not
// finite, and the same readings whatever the kernels and however the
// programme is cut into pieces.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <random>
#include <vector>

#include "loudness/meter/meter.h"
#include "loudness/tests/signals.h"

namespace tamborix::meter {
namespace {

MeterReading Measure(const std::vector<float>& x, int channels, uint32_t rate,
                     MeterKernels kernels = MeterKernels::kFastest) {
  Meter m;
  EXPECT_EQ(m.Open(channels, rate, kernels), MeterError::kNone);
  EXPECT_EQ(m.Add(x.data(), static_cast<int64_t>(x.size()) / channels), MeterError::kNone);
  MeterReading r;
  EXPECT_EQ(m.Read(&r), MeterError::kNone);
  return r;
}

void ExpectSame(const MeterReading& a, const MeterReading& b, const std::string& what) {
  EXPECT_EQ(a.integrated, b.integrated) << what;
  EXPECT_EQ(a.range, b.range) << what;
  EXPECT_EQ(a.momentaryMax, b.momentaryMax) << what;
  EXPECT_EQ(a.shortTermMax, b.shortTermMax) << what;
  EXPECT_EQ(a.samplePeak, b.samplePeak) << what;
  EXPECT_EQ(a.truePeak, b.truePeak) << what;
  EXPECT_EQ(a.frames, b.frames) << what;
}

TEST(KWeighting, Gives48kHzCoefficientsAsPrinted) {
  KWeighting k;
  ASSERT_TRUE(MakeKWeighting(48000, &k));
  // ITU-R BS.1770-4, tables 1 and 2.
  EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-12);
  EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-12);
  EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-12);
  EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-12);
  EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-12);
  EXPECT_EQ(k.highPass.b0, 1.0);
  EXPECT_EQ(k.highPass.b1, -2.0);
  EXPECT_EQ(k.highPass.b2, 1.0);
  EXPECT_NEAR(k.highPass.a1, -1.99004745483398, 1e-12);
  EXPECT_NEAR(k.highPass.a2, 0.99007225036621, 1e-12);
}

// A 1 kHz sine at -20 dBFS reads the same loudness at any rate the filter is
// made for (the shelf's gain at 1 kHz barely moves with the rate).
TEST(KWeighting, SameToneSameLoudnessAcrossRates) {
  const std::vector<meter_test::Tone> tone = {{{-20.0}, 5}};
  const double at48 = Measure(meter_test::Tones(tone, 48000), 1, 48000).integrated;
  for (uint32_t rate : {8000u, 16000u, 22050u, 32000u, 44100u, 96000u, 192000u}) {
    EXPECT_NEAR(Measure(meter_test::Tones(tone, rate), 1, rate).integrated, at48, 0.05) << rate;
  }
}

TEST(Meter, RefusesWhatItCannotMeasure) {
  Meter m;
  for (uint32_t rate : {0u, 16u, 100u, 1000u, 2000u, kLowestRate - 1, kHighestRate + 1}) {
    EXPECT_EQ(m.Open(2, rate), MeterError::kRate) << rate;
  }
  EXPECT_EQ(m.Open(2, kLowestRate), MeterError::kNone);
  EXPECT_EQ(m.Open(0, 48000), MeterError::kChannels);
  EXPECT_EQ(m.Open(kMostChannels + 1, 48000), MeterError::kChannels);
  const float x[2] = {0, 0};
  EXPECT_EQ(m.Add(x, 1), MeterError::kNotOpen);
  MeterReading r;
  EXPECT_EQ(m.Read(&r), MeterError::kNotOpen);
  EXPECT_EQ(m.SetRole(0, ChannelRole::kFront), MeterError::kNotOpen);
  ASSERT_EQ(m.Open(2, 48000), MeterError::kNone);
  EXPECT_EQ(m.SetRole(2, ChannelRole::kFront), MeterError::kChannels);
}

// One tone on one channel of a 5.1 programme at a time: the surrounds read
// 10 log10(1.41) louder than a front channel, the LFE not at all.
TEST(Meter, WeighsChannelsBySpeaker) {
  const double minus = -INFINITY;
  const auto on = [&](int channel) {
    std::vector<double> levels(6, minus);
    levels[channel] = -20;
    return Measure(meter_test::Tones({{levels, 5}}, 48000), 6, 48000).integrated;
  };
  const double front = on(0);
  EXPECT_DOUBLE_EQ(on(1), front);
  EXPECT_DOUBLE_EQ(on(2), front);
  EXPECT_EQ(on(3), minus);
  EXPECT_NEAR(on(4) - front, 10 * std::log10(1.41), 1e-9);
  EXPECT_NEAR(on(5) - front, 10 * std::log10(1.41), 1e-9);
  // Roles set by hand: the same tone on channel 0 as a surround.
  Meter m;
  ASSERT_EQ(m.Open(6, 48000), MeterError::kNone);
  ASSERT_EQ(m.SetRole(0, ChannelRole::kSurround), MeterError::kNone);
  std::vector<double> levels(6, minus);
  levels[0] = -20;
  const std::vector<float> x = meter_test::Tones({{levels, 5}}, 48000);
  m.Add(x.data(), static_cast<int64_t>(x.size() / 6));
  MeterReading r;
  m.Read(&r);
  EXPECT_NEAR(r.integrated - front, 10 * std::log10(1.41), 1e-9);
}

TEST(Meter, SilenceAndProgrammesTooShortToGate) {
  struct Case {
    const char* name;
    std::vector<float> x;
    bool peaks;
  };
  std::vector<float> shortTone = meter_test::Tones({{{-20.0, -20.0}, 0.39}}, 48000);
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"one silent sample", {0, 0}, false},
      {"one sample", {0.5f, -0.25f}, true},
      {"ten minutes of silence", std::vector<float>(2 * 48000 * 600, 0.0f), false},
      {"390 ms of tone", shortTone, true},
  };
  for (const Case& c : cases) {
    const MeterReading r = Measure(c.x, 2, 48000);
    EXPECT_EQ(r.integrated, -INFINITY) << c.name;
    EXPECT_EQ(r.momentaryMax, -INFINITY) << c.name;
    EXPECT_EQ(r.shortTermMax, -INFINITY) << c.name;
    EXPECT_EQ(r.range, 0) << c.name;
    EXPECT_EQ(std::isfinite(r.samplePeak), c.peaks) << c.name;
    EXPECT_GE(r.truePeak, r.samplePeak) << c.name;
    EXPECT_EQ(r.nonFinite, 0) << c.name;
  }
  EXPECT_DOUBLE_EQ(Measure({0.5f, -0.25f}, 2, 48000).samplePeak, 20 * std::log10(0.5));
  // 400 ms makes one block; 2.9 s no short-term window yet.
  const MeterReading block = Measure(meter_test::Tones({{{-20.0, -20.0}, 0.4}}, 48000), 2, 48000);
  EXPECT_TRUE(std::isfinite(block.integrated));
  EXPECT_EQ(block.shortTermMax, -INFINITY);
}

// NaN read as 0 and infinities as full scale, as the leveler takes them:
// counted, the first one named, the rest measured.
TEST(Meter, CountsSamplesThatAreNotFinite) {
  std::vector<float> x = meter_test::Programme(meter_test::Material::kMusic, 3, 48000, 8, 5);
  std::vector<float> bounded = x;
  const size_t at[] = {7, 100, 2 * 48000 * 3 + 1, x.size() - 1};
  const float bad[] = {NAN, INFINITY, -INFINITY, NAN};
  for (int i = 0; i < 4; ++i) {
    x[at[i]] = bad[i];
    bounded[at[i]] = std::isnan(bad[i]) ? 0.0f : (bad[i] > 0 ? 1.0f : -1.0f);
  }
  const MeterReading r = Measure(x, 3, 48000);
  EXPECT_EQ(r.nonFinite, 4);
  EXPECT_EQ(r.firstNonFinite, 7);
  ExpectSame(r, Measure(bounded, 3, 48000), "bounded by hand");
  EXPECT_EQ(r.samplePeak, 0.0);
  EXPECT_TRUE(std::isfinite(r.integrated));
}

// Every kernel, and pieces of any length (as a tool's chunks or a queue
// between threads cut the programme), give exactly the same readings.
TEST(Meter, SameReadingsForEveryKernelAndEveryCut) {
  std::mt19937 random(3);
  for (int channels : {1, 2, 3, 6, 8, 12}) {
    const uint32_t rate = channels == 3 ? 96000 : 44100;
    const std::vector<float> x =
        meter_test::Programme(meter_test::Material::kMusic, channels, rate, 7, channels);
    const std::string name = std::to_string(channels) + " channels";
    const MeterReading plain = Measure(x, channels, rate, MeterKernels::kPlain);
    for (MeterKernels k : {MeterKernels::kSse2, MeterKernels::kAvx2}) {
      if (!MeterKernelsAvailable(k)) continue;
      ExpectSame(Measure(x, channels, rate, k), plain, name + ", kernels " + std::to_string(int(k)));
    }
    Meter m;
    ASSERT_EQ(m.Open(channels, rate), MeterError::kNone);
    const int64_t frames = static_cast<int64_t>(x.size()) / channels;
    for (int64_t at = 0; at < frames;) {
      const int64_t piece = std::min<int64_t>(frames - at, 1 + random() % 3000);
      ASSERT_EQ(m.Add(x.data() + at * channels, piece), MeterError::kNone);
      at += piece;
    }
    MeterReading cut;
    ASSERT_EQ(m.Read(&cut), MeterError::kNone);
    ExpectSame(cut, plain, name + ", in pieces");
  }
}

// Two hours keep 72,000 block energies and as many short-term values, and
// nothing more grows with the length.
TEST(Meter, TwoHoursInFlatMemory) {
  constexpr uint32_t kRate = 8000;
  const std::vector<float> minute = meter_test::Tones({{{-20.0}, 60}}, kRate);
  Meter m;
  ASSERT_EQ(m.Open(1, kRate), MeterError::kNone);
  const size_t before = mallinfo2().uordblks;
  for (int k = 0; k < 120; ++k) m.Add(minute.data(), static_cast<int64_t>(minute.size()));
  const size_t grown = mallinfo2().uordblks - before;
  EXPECT_EQ(m.Steps(), 72000);
  // Two logs of 72,000 doubles, grown by doubling: under 2.2 MB.
  EXPECT_LT(grown, size_t{2200000});
  MeterReading r;
  ASSERT_EQ(m.Read(&r), MeterError::kNone);
  EXPECT_NEAR(r.integrated, Measure(minute, 1, kRate).integrated, 0.001);
}

}  // namespace
}  // namespace tamborix::meter
