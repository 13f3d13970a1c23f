// The true-peak limiter on generated signals: the output's true peak as
// libebur128 reads it stays at or under the ceiling, one gain for all
// channels, a smooth fall and release, the input passed through untouched
// where it is under the ceiling, the same bits however the frames are
// divided, and what it reports about its work.
#include "loudness/limiter/limiter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamborix {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 48000;

struct Signal {
  int channels;
  std::vector<float> samples;  // interleaved
  int64_t Frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

double Db(double linear) { return 20.0 * std::log10(linear); }
double Linear(double db) { return std::pow(10.0, db / 20.0); }

// libebur128's true peak (the largest over the channels), in dBTP.
double TruePeakDb(const Signal& s, uint32_t rate = kRate) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(s.channels), rate, EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(st, s.samples.data(), static_cast<size_t>(s.Frames()));
  double peak = 0;
  for (int c = 0; c < s.channels; ++c) {
    double p = 0;
    ebur128_true_peak(st, static_cast<unsigned>(c), &p);
    peak = std::max(peak, p);
  }
  ebur128_destroy(&st);
  return Db(peak);
}

uint32_t Next(uint32_t& x) { return x = x * 1664525u + 1013904223u; }
double Uniform(uint32_t& x) { return static_cast<double>(Next(x) >> 8) / 8388608.0 - 1.0; }

// Noise bursts with a syllable-like envelope, each channel its own.
Signal SpeechLike(int channels, double seconds, double peakDb) {
  const int64_t frames = static_cast<int64_t>(seconds * kRate);
  Signal s{channels, std::vector<float>(static_cast<size_t>(frames) * channels)};
  uint32_t x = 7;
  const double level = Linear(peakDb);
  for (int64_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const double envelope = std::pow(std::max(0.0, std::sin(2 * kPi * 3.1 * t)), 2.0);
    for (int c = 0; c < channels; ++c) {
      s.samples[f * channels + c] = static_cast<float>(level * envelope * Uniform(x));
    }
  }
  return s;
}

// Chords with sharp onsets, and a high tone whose samples miss its peaks.
Signal MusicLike(int channels, double seconds, double peakDb) {
  const int64_t frames = static_cast<int64_t>(seconds * kRate);
  Signal s{channels, std::vector<float>(static_cast<size_t>(frames) * channels)};
  const double level = Linear(peakDb) / 3.0;
  for (int64_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const double beat = std::exp(-6.0 * std::fmod(t, 0.5));
    for (int c = 0; c < channels; ++c) {
      const double chord = std::sin(2 * kPi * (110.0 + 10 * c) * t) +
                           std::sin(2 * kPi * 277.2 * t) + std::sin(2 * kPi * 11025.0 * t + 0.3);
      s.samples[f * channels + c] = static_cast<float>(level * beat * chord);
    }
  }
  return s;
}

// A sine at a quarter of the rate sampled 45 degrees off its crests: every
// sample is at 0.707 of its peak, the classic peak between samples.
Signal QuarterRateSine(int channels, double seconds, double peakDb) {
  const int64_t frames = static_cast<int64_t>(seconds * kRate);
  Signal s{channels, std::vector<float>(static_cast<size_t>(frames) * channels)};
  for (int64_t f = 0; f < frames; ++f) {
    const float v = static_cast<float>(Linear(peakDb) * std::sin(kPi / 2 * f + kPi / 4));
    for (int c = 0; c < channels; ++c) s.samples[f * channels + c] = v;
  }
  return s;
}

Signal Limit(const Signal& in, double ceilingDb, LimiterStats* stats = nullptr,
             int64_t chunk = 4096) {
  Signal out{in.channels, {}};
  AlignedLimiter limiter(in.channels, kRate, ceilingDb, [&](const float* p, int64_t n) {
    out.samples.insert(out.samples.end(), p, p + n * in.channels);
  });
  for (int64_t at = 0; at < in.Frames(); at += chunk) {
    const int64_t n = std::min(chunk, in.Frames() - at);
    limiter.Push(in.samples.data() + at * in.channels, n);
  }
  limiter.Finish();
  if (stats) *stats = limiter.Stats();
  return out;
}

TEST(TruePeakLimiter, TheOutputsTruePeakStaysUnderTheCeilingOnLibebur128) {
  struct Case {
    std::string name;
    Signal signal;
    double ceilingDb;
  };
  const Case cases[] = {
      {"speech-like stereo 8 dB over", SpeechLike(2, 6, 7.0), -1.0},
      {"speech-like 5.1 12 dB over", SpeechLike(6, 6, 11.0), -1.0},
      {"music-like stereo 6 dB over", MusicLike(2, 6, 5.0), -1.0},
      {"music-like 7.1 at -2 dBTP 10 dB over", MusicLike(8, 6, 8.0), -2.0},
      {"quarter-rate sine mono 3 dB over", QuarterRateSine(1, 2, 2.0), -1.0},
      {"quarter-rate sine stereo, samples under the ceiling", QuarterRateSine(2, 2, -0.5), -2.0},
      {"speech-like at -20 dBTP", SpeechLike(2, 6, 0.0), -20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(TruePeakDb(c.signal), c.ceilingDb + 1.0);
    LimiterStats stats;
    const Signal out = Limit(c.signal, c.ceilingDb, &stats);
    ASSERT_EQ(out.Frames(), c.signal.Frames());
    EXPECT_LE(TruePeakDb(out), c.ceilingDb);
    // It takes no more than the peaks ask for.
    EXPECT_GT(TruePeakDb(out), c.ceilingDb - 0.5);
    EXPECT_GT(stats.limitedFrames, 0);
    EXPECT_GE(stats.maxReductionDb, TruePeakDb(c.signal) - c.ceilingDb - 0.05);
  }
}

TEST(TruePeakLimiter, UnderTheCeilingTheOutputIsTheInputBitForBit) {
  Signal in = MusicLike(6, 3, -3.0);
  ASSERT_LT(TruePeakDb(in), -1.5);
  LimiterStats stats;
  const Signal out = Limit(in, -1.0, &stats);
  EXPECT_EQ(out.samples, in.samples);
  EXPECT_EQ(stats.limitedFrames, 0);
  EXPECT_EQ(stats.maxReductionDb, 0.0);
  EXPECT_EQ(stats.frames, in.Frames());
}

TEST(TruePeakLimiter, TheSameInputGivesTheSameBitsHoweverItIsDivided) {
  const Signal in = SpeechLike(6, 2, 8.0);
  const Signal whole = Limit(in, -1.0, nullptr, in.Frames());
  for (int64_t chunk : {1, 7, 480, 65536}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Limit(in, -1.0, nullptr, chunk).samples, whole.samples);
  }
}

// Channel 0 carries loud bursts, channel 1 a steady constant well under the
// ceiling, from which the gain is read: it applies to both, falls over the
// look-ahead before each burst, and returns at the release rate after it.
TEST(TruePeakLimiter, OneGainForAllChannelsFallsAheadAndReleasesSmoothly) {
  const int64_t frames = kRate * 3;
  const int64_t burstAt = kRate, burstFrames = kRate / 2;
  constexpr float kProbe = 0.01f;
  const double overDb = 6.0, ceilingDb = -1.0;
  // What the limiter takes away: the excess and its margin.
  const double reductionDb = overDb + TruePeakLimiter::kMarginDb;
  Signal in{2, std::vector<float>(static_cast<size_t>(frames) * 2)};
  for (int64_t f = 0; f < frames; ++f) {
    const bool burst = f >= burstAt && f < burstAt + burstFrames;
    in.samples[2 * f] = burst ? static_cast<float>(Linear(ceilingDb + overDb) *
                                                   std::sin(2 * kPi * 1000.0 * f / kRate))
                              : 0.0f;
    in.samples[2 * f + 1] = kProbe;
  }
  LimiterStats stats;
  const Signal out = Limit(in, ceilingDb, &stats);
  std::vector<double> gain(static_cast<size_t>(frames));
  for (int64_t f = 0; f < frames; ++f) gain[f] = out.samples[2 * f + 1] / kProbe;

  const int64_t lookAhead = std::llround(TruePeakLimiter::kLookAheadSeconds * kRate);
  // Untouched until the look-ahead before the burst; the full reduction
  // (a 1 kHz sine's true peak is its amplitude) reached by its start.
  EXPECT_EQ(gain[burstAt - lookAhead - 2 * TruePeakLimiter::kHalfTaps - 1], 1.0);
  EXPECT_NEAR(Db(gain[burstAt]), -reductionDb, 0.05);
  EXPECT_NEAR(Db(gain[burstAt + burstFrames / 2]), -reductionDb, 0.05);
  // No step larger than the fall spread over the look-ahead.
  double largestStep = 0;
  for (int64_t f = 1; f < frames; ++f) largestStep = std::max(largestStep, std::fabs(gain[f] - gain[f - 1]));
  EXPECT_LE(largestStep, (1.0 - Linear(-reductionDb)) / lookAhead * 1.01);
  // The release: 1 - gain shrinks by e each release time constant.
  const int64_t end = burstAt + burstFrames + lookAhead + 2 * TruePeakLimiter::kHalfTaps;
  const int64_t tau = std::llround(TruePeakLimiter::kReleaseSeconds * kRate);
  EXPECT_NEAR((1.0 - gain[end + 2 * tau]) / (1.0 - gain[end + tau]), std::exp(-1.0), 0.01);
  EXPECT_GT(gain[frames - 1], Linear(-0.01));
  // The burst channel follows the same gain.
  for (int64_t f = burstAt; f < burstAt + burstFrames; f += 97) {
    EXPECT_FLOAT_EQ(out.samples[2 * f], static_cast<float>(in.samples[2 * f] * gain[f]));
  }

  EXPECT_NEAR(stats.maxReductionDb, reductionDb, 0.05);
  EXPECT_EQ(stats.episodes, 1);
  // Limited from the look-ahead before the burst until the release has
  // brought the gain within kLimitedDb: ln(reduction / kLimitedDb) release
  // times after it.
  const double release = std::log((1 - Linear(-reductionDb)) / (1 - Linear(-kLimitedDb))) *
                         TruePeakLimiter::kReleaseSeconds * kRate;
  EXPECT_NEAR(static_cast<double>(stats.limitedFrames), burstFrames + lookAhead + release,
              0.05 * kRate);
}

TEST(TruePeakLimiter, CountsEachRunOfLimitingAsOneEpisode) {
  const Signal burst = QuarterRateSine(2, 0.2, 2.0);
  Signal in{2, {}};
  for (int i = 0; i < 3; ++i) {
    in.samples.insert(in.samples.end(), burst.samples.begin(), burst.samples.end());
    in.samples.insert(in.samples.end(), static_cast<size_t>(kRate) * 2 * 2, 0.0f);
  }
  LimiterStats stats;
  Limit(in, -1.0, &stats);
  EXPECT_EQ(stats.episodes, 3);
  // 3 dB over (its true peak is 3.01 dB above its samples), and the margin.
  EXPECT_NEAR(stats.maxReductionDb, 3.0 + TruePeakLimiter::kMarginDb, 0.15);
}

TEST(TruePeakLimiter, RefusesWhatItCannotLimit) {
  EXPECT_THROW(TruePeakLimiter(0, kRate, -1.0), std::invalid_argument);
  EXPECT_THROW(TruePeakLimiter(9, kRate, -1.0), std::invalid_argument);
  EXPECT_THROW(TruePeakLimiter(2, 0, -1.0), std::invalid_argument);
  EXPECT_THROW(TruePeakLimiter(2, kRate, NAN), std::invalid_argument);
}

}  // namespace
}  // namespace tamborix
