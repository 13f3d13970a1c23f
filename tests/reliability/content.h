// Varied interleaved test content for long runs: segments of 0.3 to 5
// seconds, each channel with its own kind of signal (tones, sweeps, noise,
// silence, bursts over quiet noise, hot noise far above full scale, runs of
// NaN, infinities and the largest floats, subnormal noise), its own level and
// frequency. Deterministic for a seed; Fill allocates nothing.
#ifndef TAMBORIX_TESTS_RELIABILITY_CONTENT_H
#define TAMBORIX_TESTS_RELIABILITY_CONTENT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace reliability {

class Content {
 public:
  enum Kind { kTone, kSweep, kNoise, kSilence, kBursts, kHot, kNonFinite, kSubnormal, kKinds };

  Content(uint32_t channels, uint32_t rate, uint32_t seed)
      : channels_(channels), rate_(rate), random_(seed) {}

  void Fill(float* x, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
      if (left_ == 0) NewSegment();
      --left_;
      for (uint32_t c = 0; c < channels_; ++c) x[i * channels_ + c] = Next(channel_[c]);
    }
  }

  // Kinds in use in the current segment, as a bit mask (for the tests' own
  // bookkeeping of what they covered).
  uint32_t KindsSeen() const { return seen_; }

 private:
  struct Channel {
    Kind kind = kSilence;
    double re = 1.0, im = 0.0;      // the oscillator's phasor
    double stepRe = 1.0, stepIm = 0.0;  // its turn per frame
    double step = 0.0;              // phase per frame
    double stepGrowth = 1.0;        // sweeps: step factor per frame
    uint32_t turns = 0;             // frames since the phasor was last set right
    float amplitude = 0.0f;
    uint32_t burstLeft = 0;   // frames left of the current burst or run
    uint32_t gapLeft = 0;     // frames until the next one
  };

  // Sample noise from a small generator of its own (xorshift), uniform in
  // [-1, 1); the segments' choices from the seeded std::mt19937.
  float Uniform() {
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 17;
    noise_ ^= noise_ << 5;
    return static_cast<float>(noise_ >> 8) * (2.0f / 16777216.0f) - 1.0f;
  }
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
  float Decibels(float low, float high) {
    return std::pow(10.0f, std::uniform_real_distribution<float>(low, high)(random_) / 20.0f);
  }

  void NewSegment() {
    left_ = rate_ * 3 / 10 + Below(rate_ * 47 / 10);
    const Kind common = static_cast<Kind>(Below(kKinds));
    for (uint32_t c = 0; c < channels_; ++c) {
      Channel& ch = channel_[c];
      ch.kind = Below(3) == 0 ? static_cast<Kind>(Below(kKinds)) : common;
      seen_ |= 1u << ch.kind;
      const double hz = 30.0 * std::pow(2.0, Below(9000) / 1000.0);  // 30 Hz to 15 kHz
      ch.step = 2.0 * 3.14159265358979323846 * hz / rate_;
      ch.stepGrowth = ch.kind == kSweep ? std::pow(2.0, (Below(2) ? 4.0 : -4.0) / left_) : 1.0;
      ch.stepRe = std::cos(ch.step);
      ch.stepIm = std::sin(ch.step);
      ch.turns = 0;
      ch.amplitude = ch.kind == kHot ? Decibels(0.0f, 60.0f) : Decibels(-70.0f, 0.0f);
      ch.burstLeft = 0;
      ch.gapLeft = Below(rate_ / 2);
    }
  }

  float Special() {
    static const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                     -std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::max(),
                                     -std::numeric_limits<float>::max(),
                                     3e9f,
                                     -1e20f};
    return specials[Below(sizeof specials / sizeof specials[0])];
  }

  float Next(Channel& ch) {
    switch (ch.kind) {
      case kTone:
      case kSweep: {
        const float y = ch.amplitude * static_cast<float>(ch.im);
        const double re = ch.re * ch.stepRe - ch.im * ch.stepIm;
        ch.im = ch.im * ch.stepRe + ch.re * ch.stepIm;
        ch.re = re;
        // Every 64 frames: the phasor back to unit length, and a sweep's
        // new step.
        if (++ch.turns == 64) {
          ch.turns = 0;
          const double length = std::sqrt(ch.re * ch.re + ch.im * ch.im);
          ch.re /= length;
          ch.im /= length;
          if (ch.kind == kSweep) {
            ch.step = std::min(ch.step * std::pow(ch.stepGrowth, 64.0), 3.0);
            ch.stepRe = std::cos(ch.step);
            ch.stepIm = std::sin(ch.step);
          }
        }
        return y;
      }
      case kNoise:
      case kHot:
        return ch.amplitude * Uniform();
      case kSilence:
        return 0.0f;
      case kBursts:
      case kNonFinite: {
        // Quiet noise (or a tone) with bursts: loud noise, or runs of NaN,
        // infinities and huge values.
        if (ch.burstLeft == 0 && ch.gapLeft == 0) {
          ch.burstLeft = 1 + Below(rate_ / 5);
          ch.gapLeft = Below(rate_);
        }
        if (ch.burstLeft > 0) {
          --ch.burstLeft;
          return ch.kind == kBursts ? Uniform() : Special();
        }
        --ch.gapLeft;
        return ch.amplitude * 0.05f * Uniform();
      }
      default:
        return Uniform() * 1e-39f;
    }
  }

  uint32_t channels_;
  uint32_t rate_;
  std::mt19937 random_;
  uint32_t noise_ = 0x9e3779b9u;
  uint32_t left_ = 0;
  uint32_t seen_ = 0;
  Channel channel_[8];
};

}  // namespace reliability

#endif  // TAMBORIX_TESTS_RELIABILITY_CONTENT_H
