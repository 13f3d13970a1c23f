// The meter against libebur128 on programme material of our own, 1 to 8
// channels at 32 to 96 kHz: integrated loudness within 0.02 LU, the sample
// peak exact, the true peak within 0.2 dB, the largest momentary and
// short-term loudness within 0.02 LU, and the range within 0.1 LU of a
// range taken from libebur128's short-term loudness read every 100 ms (EBU
// Tech 3342's rate; libebur128's own range reads it once a second).
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "loudness/meter/meter.h"
#include "loudness/tests/signals.h"

namespace tamborix::meter {
namespace {

using meter_test::Material;

struct Oracle {
  double integrated, samplePeak, truePeak, momentaryMax, shortTermMax, range10Hz, range1Hz;
};

double Db(double linear) { return linear > 0 ? 20 * std::log10(linear) : -INFINITY; }

// Tech 3342's range from short-term loudness values (LUFS).
double RangeOf(std::vector<double> st) {
  std::vector<double> kept;
  double sum = 0;
  for (double l : st) {
    if (l > -70) kept.push_back(l), sum += std::pow(10, l / 10);
  }
  if (kept.empty()) return 0;
  const double gate = 10 * std::log10(sum / kept.size()) - 20;
  std::vector<double> gated;
  for (double l : kept) {
    if (l >= gate) gated.push_back(l);
  }
  std::sort(gated.begin(), gated.end());
  const auto at = [&](double q) { return gated[static_cast<size_t>((gated.size() - 1) * q + 0.5)]; };
  return at(0.95) - at(0.10);
}

// libebur128 with the channels weighted as the tool weighted them (its map
// to 5.1, and the back and side pairs of 7.1), fed 100 ms at a time.
Oracle Libebur128(const std::vector<float>& x, int channels, uint32_t rate) {
  ebur128_state* s = ebur128_init(channels, rate,
                                  EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                                      EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_S | EBUR128_MODE_M);
  if (channels >= 7) {
    ebur128_set_channel(s, 4, EBUR128_Mp135);
    ebur128_set_channel(s, 5, EBUR128_Mm135);
    ebur128_set_channel(s, 6, EBUR128_Mp090);
    if (channels == 8) ebur128_set_channel(s, 7, EBUR128_Mm090);
  }
  const size_t step = (rate + 5) / 10, frames = x.size() / channels;
  Oracle o{};
  o.momentaryMax = o.shortTermMax = -INFINITY;
  std::vector<double> shortTerm;
  for (size_t at = 0, k = 1; at + step <= frames; at += step, ++k) {
    ebur128_add_frames_float(s, x.data() + at * channels, step);
    double v;
    if (k >= 4 && ebur128_loudness_momentary(s, &v) == EBUR128_SUCCESS) {
      o.momentaryMax = std::max(o.momentaryMax, v);
    }
    if (k >= 30 && ebur128_loudness_shortterm(s, &v) == EBUR128_SUCCESS) {
      o.shortTermMax = std::max(o.shortTermMax, v);
      shortTerm.push_back(v);
    }
  }
  ebur128_loudness_global(s, &o.integrated);
  ebur128_loudness_range(s, &o.range1Hz);
  o.range10Hz = RangeOf(shortTerm);
  double sp = 0, tp = 0;
  for (int c = 0; c < channels; ++c) {
    double v;
    ebur128_sample_peak(s, c, &v), sp = std::max(sp, v);
    ebur128_true_peak(s, c, &v), tp = std::max(tp, v);
  }
  o.samplePeak = Db(sp);
  o.truePeak = Db(std::max(sp, tp));
  ebur128_destroy(&s);
  return o;
}

struct Programme {
  Material kind;
  int channels;
  uint32_t rate;
};

TEST(Agreement, WithLibebur128OnProgrammes) {
  const std::vector<Programme> programmes = {
      {Material::kSpeech, 1, 32000}, {Material::kMusic, 2, 44100}, {Material::kNoise, 2, 48000},
      {Material::kSpeech, 2, 48000}, {Material::kMusic, 3, 88200}, {Material::kNoise, 4, 96000},
      {Material::kSpeech, 5, 48000}, {Material::kMusic, 6, 44100}, {Material::kNoise, 7, 32000},
      {Material::kMusic, 8, 48000},  {Material::kSpeech, 6, 96000}, {Material::kMusic, 2, 96000},
      {Material::kStretches, 2, 44100}, {Material::kStretches, 6, 48000},
      {Material::kStretches, 8, 96000},
  };
  double worstI = 0, worstTp = 0, worstMax = 0, worstRange = 0, worstRange1Hz = 0;
  uint32_t seed = 1;
  for (const Programme& p : programmes) {
    const std::string name = meter_test::MaterialName(p.kind) + ", " + std::to_string(p.channels) +
                             " channels, " + std::to_string(p.rate) + " Hz";
    // Whole 100 ms steps, so that both meters see the same blocks.
    const double seconds = 40.0;
    const std::vector<float> x = meter_test::Programme(p.kind, p.channels, p.rate, seconds, seed++);
    const Oracle o = Libebur128(x, p.channels, p.rate);
    Meter m;
    ASSERT_EQ(m.Open(p.channels, p.rate), MeterError::kNone);
    ASSERT_EQ(m.Add(x.data(), static_cast<int64_t>(x.size()) / p.channels), MeterError::kNone);
    MeterReading r;
    ASSERT_EQ(m.Read(&r), MeterError::kNone);
    EXPECT_NEAR(r.integrated, o.integrated, 0.02) << name;
    EXPECT_EQ(r.samplePeak, o.samplePeak) << name;
    EXPECT_NEAR(r.truePeak, o.truePeak, 0.2) << name;
    EXPECT_NEAR(r.momentaryMax, o.momentaryMax, 0.02) << name;
    EXPECT_NEAR(r.shortTermMax, o.shortTermMax, 0.02) << name;
    EXPECT_NEAR(r.range, o.range10Hz, 0.1) << name;
    worstI = std::max(worstI, std::fabs(r.integrated - o.integrated));
    worstTp = std::max(worstTp, std::fabs(r.truePeak - o.truePeak));
    worstMax = std::max({worstMax, std::fabs(r.momentaryMax - o.momentaryMax),
                         std::fabs(r.shortTermMax - o.shortTermMax)});
    worstRange = std::max(worstRange, std::fabs(r.range - o.range10Hz));
    worstRange1Hz = std::max(worstRange1Hz, std::fabs(r.range - o.range1Hz));
  }
  std::printf("largest differences from libebur128: integrated %.1e LU, true peak %.3f dB, "
              "momentary/short-term maximum %.1e LU, range %.1e LU from its 10 Hz values "
              "(%.3f LU from its own 1 Hz range)\n",
              worstI, worstTp, worstMax, worstRange, worstRange1Hz);
}

}  // namespace
}  // namespace tamborix::meter
