// The EBU conformance cases (Tech 3341 for the loudness and the true peak,
// Tech 3342 for the range), built from their published descriptions at
// 44.1 and 48 kHz and measured with the tolerances the documents give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "loudness/meter/meter.h"
#include "loudness/tests/signals.h"

namespace tamborix::meter {
namespace {

using meter_test::PeakTone;
using meter_test::Tone;
using meter_test::Tones;

constexpr double kMinusInf = -INFINITY;
const uint32_t kRates[] = {44100, 48000};

// Runs a whole signal through a fresh meter in one Add call. The checks are EXPECT because gtest's
// ASSERT macros return without a value and so cannot stand in a function that has a result.
MeterReading Measure(const std::vector<float>& frames, int channels, uint32_t rate) {
  Meter m;
  EXPECT_EQ(m.Open(channels, rate), MeterError::kNone);
  EXPECT_EQ(m.Add(frames.data(), static_cast<int64_t>(frames.size()) / channels), MeterError::kNone);
  MeterReading r;
  EXPECT_EQ(m.Read(&r), MeterError::kNone);
  return r;
}

// Stereo stretches at one level on both channels.
std::vector<Tone> Stereo(const std::vector<std::pair<double, double>>& levels) {
  std::vector<Tone> tones;
  for (const auto& [dbfs, seconds] : levels) tones.push_back({{dbfs, dbfs}, seconds});
  return tones;
}

struct LoudnessCase {
  std::string name;
  std::vector<Tone> tones;
  double lufs;
};

TEST(Tech3341, IntegratedLoudnessWithinATenth) {
  // In case 3 the ungated mean is about -24.2, so the relative gate 10 LU below it, at -34.2,
  // drops the -36 stretches and leaves -23. In case 5 nothing is gated: 20.1 s at -20 and 40 s at
  // -26 average to -23 in energy. Case 6 needs the surround weight of 1.41 to reach -23.
  const std::vector<LoudnessCase> cases = {
      {"case 1", Stereo({{-23, 20}}), -23},
      {"case 2", Stereo({{-33, 20}}), -33},
      {"case 3", Stereo({{-36, 10}, {-23, 60}, {-36, 10}}), -23},
      {"case 4", Stereo({{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}), -23},
      {"case 5", Stereo({{-26, 20}, {-20, 20.1}, {-26, 20}}), -23},
      {"case 6 (5.1, LFE silent)", {{{-28, -28, -24, kMinusInf, -30, -30}, 20}}, -23},
  };
  for (const uint32_t rate : kRates) {
    for (const LoudnessCase& c : cases) {
      // The levels in the first stretch give the channel count: 2 from Stereo, 6 for case 6.
      const int channels = static_cast<int>(c.tones.front().dbfs.size());
      const MeterReading r = Measure(Tones(c.tones, rate), channels, rate);
      EXPECT_NEAR(r.integrated, c.lufs, 0.1) << c.name << " at " << rate << " Hz";
    }
  }
}

struct PeakCase {
  std::string name;
  double divisor, amplitude, degrees, dbtp;
};

// Tolerances +0.2 / -0.4 dB.
TEST(Tech3341, TruePeakWithinTolerance) {
  // At divisor 4 and 45 degrees the samples fall at 0.707 of the peak, so case 16's reach only
  // about -9 dBFS while the sine peaks at -6. Case 19's stay just under full scale (1.41 * 0.707 =
  // 0.997) although its true peak is 3 dB above.
  const std::vector<PeakCase> cases = {
      {"case 15", 4, 0.50, 0, -6.0},    {"case 16", 4, 0.50, 45, -6.0},
      {"case 17", 6, 0.50, 60, -6.0},   {"case 18", 8, 0.50, 67.5, -6.0},
      {"case 19", 4, 1.41, 45, 3.0},
  };
  for (const uint32_t rate : kRates) {
    for (const PeakCase& c : cases) {
      const MeterReading r = Measure(PeakTone(rate, c.divisor, c.amplitude, c.degrees, 5), 2, rate);
      EXPECT_LE(r.truePeak, c.dbtp + 0.2) << c.name << " at " << rate << " Hz";
      EXPECT_GE(r.truePeak, c.dbtp - 0.4) << c.name << " at " << rate << " Hz";
    }
  }
}

struct RangeCase {
  std::string name;
  std::vector<std::pair<double, double>> levels;
  double lu;
};

// Tolerance 1 LU.
TEST(Tech3342, LoudnessRangeWithinOneUnit) {
  // Case 4's ungated mean is about -26.7, so the range's gate 20 LU lower removes the -50
  // stretches and leaves -35 to -20, which is 15 LU.
  const std::vector<RangeCase> cases = {
      {"case 1", {{-20, 20}, {-30, 20}}, 10},
      {"case 2", {{-20, 20}, {-15, 20}}, 5},
      {"case 3", {{-40, 20}, {-20, 20}}, 20},
      {"case 4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15},
  };
  for (const uint32_t rate : kRates) {
    for (const RangeCase& c : cases) {
      const MeterReading r = Measure(Tones(Stereo(c.levels), rate), 2, rate);
      EXPECT_NEAR(r.range, c.lu, 1.0) << c.name << " at " << rate << " Hz";
    }
  }
}

}  // namespace
}  // namespace tamborix::meter
