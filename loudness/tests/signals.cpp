/*
 * Synthesises interleaved float signals from a frame counter and, for programme material, seeded
 * generators, so the same arguments repeat the same signal within one build. Tones and PeakTone
 * append frame by frame, while Programme sizes its buffer first and fills it one channel at a
 * time. In Programme each channel's waveform is scaled by a fixed gain and by a Wander whose level
 * drifts as the frames advance.
 */
#include "loudness/tests/signals.h"

#include <cmath>
#include <random>

namespace tamborix::meter_test {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPeakToneFade = 0.02;  // seconds

// -20 gives 0.1; an infinity gives exactly 0, which makes a channel silent.
double Amplitude(double dbfs) { return std::isinf(dbfs) ? 0.0 : std::pow(10.0, dbfs / 20.0); }

// A level that wanders slowly between lo and hi dB.
struct Wander {
  std::mt19937 random;
  double at = 0, target = 0, step = 0;
  double lo, hi;
  Wander(uint32_t seed, double lo_db, double hi_db) : random(seed), lo(lo_db), hi(hi_db) {}
  // Must be called once per frame with n rising from 0: each call moves the level one step, and
  // every half second a new target is drawn and approached in a straight line in dB. The level
  // starts at 0 dB, so the first half second slides down from there. The rate must be at least 2,
  // or rate / 2 is zero.
  double Next(int64_t n, uint32_t rate) {
    if (n % (rate / 2) == 0) {
      target = std::uniform_real_distribution<double>(lo, hi)(random);
      step = (target - at) / (rate / 2);
    }
    at += step;
    return std::pow(10.0, at / 20.0);
  }
};

}  // namespace

// The first stretch fixes the channel count, so the list must not be empty and later stretches
// need at least as many levels.
std::vector<float> Tones(const std::vector<Tone>& tones, uint32_t rate, double hz) {
  std::vector<float> out;
  const size_t channels = tones.front().dbfs.size();
  int64_t n = 0;
  for (const Tone& t : tones) {
    const int64_t frames = std::llround(t.seconds * rate);
    for (int64_t i = 0; i < frames; ++i, ++n) {
      const double s = std::sin(2 * kPi * hz * static_cast<double>(n) / rate);
      for (size_t c = 0; c < channels; ++c) out.push_back(static_cast<float>(Amplitude(t.dbfs[c]) * s));
    }
  }
  return out;
}

std::vector<float> PeakTone(uint32_t rate, double divisor, double amplitude, double degrees,
                            double seconds) {
  std::vector<float> out;
  const int64_t frames = std::llround(seconds * rate);
  const double fade = kPeakToneFade * rate;
  for (int64_t n = 0; n < frames; ++n) {
    // A raised cosine: at 48 kHz the fade is 960 frames, with a gain of 0 at frame 0 and 0.5 at
    // frame 480.
    const double in = n < fade ? 0.5 - 0.5 * std::cos(kPi * static_cast<double>(n) / fade) : 1.0;
    const float v = static_cast<float>(
        in * amplitude * std::sin(2 * kPi * static_cast<double>(n) / divisor + degrees * kPi / 180));
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

std::string MaterialName(Material kind) {
  switch (kind) {
    case Material::kSpeech: return "speech";
    case Material::kMusic: return "music";
    case Material::kNoise: return "noise";
    case Material::kStretches: return "stretches";
  }
  return "?";
}

std::vector<float> Programme(Material kind, int channels, uint32_t rate, double seconds,
                             uint32_t seed) {
  const int64_t frames = std::llround(seconds * rate);
  std::vector<float> out(static_cast<size_t>(frames * channels));
  // One generator serves all channels in turn, so their noise differs and depends on the channel
  // order.
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, 1);
  for (int c = 0; c < channels; ++c) {
    Wander level(seed * 31 + c, kind == Material::kNoise ? -30 : -40, -12);
    // Each channel is 3 dB below the one before; channel 2 is at -6 dB.
    const double gain = std::pow(10.0, -3.0 * c / 20.0);
    double lp = 0, pink = 0;
    const double f0 = 110.0 * (1 + c % 3) * (1 + 0.01 * (seed % 7));
    for (int64_t n = 0; n < frames; ++n) {
      const double t = static_cast<double>(n) / rate;
      double v = 0;
      switch (kind) {
        case Material::kSpeech: {
          // Syllables of about 5 Hz, a pause every few seconds.
          const double syllable = std::max(0.0, std::sin(2 * kPi * 4.7 * t + c));
          const bool pause = std::fmod(t + 0.3 * c, 4.0) > 3.2;
          // The noise is drawn and smoothed during pauses too, so the filter never restarts.
          lp += 0.2 * (gauss(random) - lp);
          const double voiced = std::sin(2 * kPi * (140 + 20 * std::sin(t)) * t);
          v = pause ? 0.0 : syllable * (0.6 * voiced + 0.8 * lp);
          break;
        }
        case Material::kMusic:
          // The third partial is moved to 4.5 times f0, which makes the chord inharmonic.
          for (int h = 1; h <= 6; ++h) v += std::sin(2 * kPi * f0 * h * t * (1 + 0.5 * (h == 3))) / h;
          v += 0.3 * std::sin(2 * kPi * 7000.0 * t) * std::sin(2 * kPi * 0.3 * t);
          v *= 0.4;
          break;
        case Material::kNoise:
          pink = 0.97 * pink + 0.03 * gauss(random) * 6;
          v = 0.5 * pink + 0.2 * gauss(random);
          break;
        // Adding c staggers the channels: while channel 0 plays its loud tone, channel 1 is
        // silent.
        case Material::kStretches: {
          // Two seconds each: a loud tone, silence, noise, a quiet tone.
          const int64_t stretch = (n / (2 * static_cast<int64_t>(rate)) + c) % 4;
          const double tone = std::sin(2 * kPi * f0 * 3 * t);
          v = stretch == 0 ? 1.8 * tone : stretch == 1 ? 0.0 : stretch == 2 ? 0.5 * gauss(random)
                                                                           : 0.05 * tone;
          break;
        }
      }
      // Next runs even where v is 0, which keeps the level's ramp in step with n.
      out[static_cast<size_t>(n * channels + c)] = static_cast<float>(v * gain * level.Next(n, rate));
    }
  }
  return out;
}

}  // namespace tamborix::meter_test
