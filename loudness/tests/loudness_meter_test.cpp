// The tool's meter (loudness/meter/loudness_meter.h) around the project's
// meter: on a thread of its own it reads what it reads in line, the
// speakers of a channel map weigh as BS.1770 says, and what the meter
// cannot take is refused with the file's name.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

#include "loudness/errors.h"
#include "loudness/meter/loudness_meter.h"
#include "loudness/tests/signals.h"

namespace tamborix {
namespace {

void ExpectSame(const Loudness& a, const Loudness& b) {
  EXPECT_EQ(a.integrated, b.integrated);
  EXPECT_EQ(a.range, b.range);
  EXPECT_EQ(a.samplePeak, b.samplePeak);
  EXPECT_EQ(a.truePeak, b.truePeak);
  EXPECT_EQ(a.momentaryMax, b.momentaryMax);
  EXPECT_EQ(a.shortTermMax, b.shortTermMax);
  EXPECT_EQ(a.nonFinite, b.nonFinite);
}

// Fed in the tool's chunks, reused as the tool reuses them: copied ones at
// once, lent ones after Settle.
Loudness Measure(const std::vector<float>& x, int channels, bool threaded,
                 std::vector<double>* curve, bool lent = false) {
  LoudnessMeter m("programme.wav", channels, 48000, true);
  if (threaded) m.RunOnThread();
  std::vector<float> chunk;
  const int64_t frames = static_cast<int64_t>(x.size()) / channels;
  for (int64_t at = 0; at < frames; at += 4096) {
    const int64_t n = std::min<int64_t>(4096, frames - at);
    if (lent) m.Settle();
    chunk.assign(x.begin() + at * channels, x.begin() + (at + n) * channels);
    if (lent) {
      m.AddLent(chunk.data(), n);
    } else {
      m.Add(chunk.data(), n);
      std::fill(chunk.begin(), chunk.end(), 9.0f);
    }
  }
  *curve = m.Curve();
  return m.Result();
}

TEST(LoudnessMeter, OnItsOwnThreadReadsWhatItReadsInLine) {
  for (int channels : {1, 2, 6}) {
    std::vector<float> x =
        meter_test::Programme(meter_test::Material::kSpeech, channels, 48000, 20, channels);
    x[1234] = NAN;
    std::vector<double> inLine, threaded;
    const Loudness a = Measure(x, channels, false, &inLine);
    const Loudness b = Measure(x, channels, true, &threaded);
    ExpectSame(a, b);
    EXPECT_EQ(a.nonFinite, 1);
    EXPECT_EQ(inLine, threaded);
    std::vector<double> lentCurve;
    ExpectSame(a, Measure(x, channels, true, &lentCurve, true));
    EXPECT_EQ(inLine, lentCurve);
    EXPECT_EQ(inLine.size(), 200u);  // one short-term value every 100 ms
  }
}

// A tone on one channel at a time of a 7.1 map: front, centre and the back
// pair beside side surrounds 1.0, the sides 1.41, the LFE nothing; a back
// pair without sides is the surround pair.
TEST(LoudnessMeter, WeighsTheSpeakersOfAChannelMap) {
  const std::vector<int> map71 = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                  SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                                  SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
  const auto on = [](const std::vector<int>& map, int channel) {
    std::vector<double> levels(map.size(), -INFINITY);
    levels[channel] = -20;
    const std::vector<float> x = meter_test::Tones({{levels, 4}}, 48000);
    LoudnessMeter m(static_cast<int>(map.size()), 48000, false);
    m.SetSpeakers(map);
    m.Add(x.data(), static_cast<int64_t>(x.size() / map.size()));
    return m.Result().integrated;
  };
  const double front = on(map71, 0), surround = front + 10 * std::log10(1.41);
  const double expected71[] = {front, front, front, front, front, surround, surround};
  for (int c = 0; c < 7; ++c) EXPECT_NEAR(on(map71, c < 3 ? c : c + 1), expected71[c], 1e-9) << c;
  EXPECT_EQ(on(map71, 3), -INFINITY);
  const std::vector<int> map51 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,
                                  SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                                  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
  EXPECT_NEAR(on(map51, 4), surround, 1e-9);
}

TEST(LoudnessMeter, RefusesARateOrCountItCannotTakeNamingTheFile) {
  try {
    LoudnessMeter m("slow.wav", 2, 2000, false);
    FAIL() << "2000 Hz taken";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("slow.wav"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("3364 Hz"), std::string::npos) << e.what();
  }
  EXPECT_THROW(LoudnessMeter("wide.wav", 65, 48000, false), UsageError);
}

}  // namespace
}  // namespace tamborix
