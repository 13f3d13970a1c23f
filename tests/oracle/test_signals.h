// Varied test signals for the bit-identity tests: every path of the engine
// should be taken often, the rare ones included (exact thresholds, equal and
// negated pair channels, values far above full scale, denormals, silence).
// Deterministic for a given seed.
#ifndef TAMBORIX_TESTS_ORACLE_TEST_SIGNALS_H
#define TAMBORIX_TESTS_ORACLE_TEST_SIGNALS_H

#include <cmath>
#include <cstdint>
#include <random>

namespace bitexact {

// Values the engine compares samples, peaks and gains with; square waves and
// constants at exactly these levels reach the inclusive and strict edges.
constexpr float kEdgeLevels[] = {0.0001f, 0.00025f, 0.0015f,  0.03125f, 0.0316227f, 0.1f,
                                 0.15f,   0.235f,   0.05875f, 0.316227f, 0.9f,      1.0f,
                                 1.0e-15f, 4.0f,    1048576.0f};

// One channel's signal: a sequence of segments of random kind and length.
class SegmentSource {
 public:
  enum Kind {
    kSilence,
    kSpeech,      // band-limited noise with a syllable envelope, quiet
    kMusic,       // harmonic tones, loud, often above the ceilings
    kBursts,      // short noise bursts between silences
    kExtreme,     // held random values up to +-2^20
    kTiny,        // around the gates, denormals included
    kConstant,    // a constant block (DC)
    kImpulses,    // sparse impulses
    kEdges,       // square waves at exactly the engine's thresholds
    kKinds
  };

  SegmentSource(uint64_t seed, int rate) : rng_(seed), rate_(rate) { NewSegment(); }

  float Next() {
    if (left_ <= 0) NewSegment();
    left_ = left_ - 1;
    t_ = t_ + 1;
    switch (kind_) {
      case kSilence: return 0.0f;
      case kSpeech: return Speech();
      case kMusic: return Music();
      case kBursts: return Bursts();
      case kExtreme: return Extreme();
      case kTiny: return Tiny();
      case kConstant: return level_;
      case kImpulses: return Uniform(0.0, 1.0) < 0.002 ? level_ * Sign() : 0.0f;
      case kEdges: return (t_ / period_) % 2 == 0 ? level_ : -level_ * asymmetry_;
      default: return 0.0f;
    }
  }

 private:
  double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  int Integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
  float Sign() { return Integer(0, 1) == 0 ? 1.0f : -1.0f; }

  void NewSegment() {
    kind_ = static_cast<Kind>(Integer(0, kKinds - 1));
    left_ = static_cast<int>(Uniform(0.03, 1.5) * rate_);
    t_ = 0;
    phase_[0] = phase_[1] = phase_[2] = phase_[3] = 0.0;
    lp_[0] = lp_[1] = 0.0;
    switch (kind_) {
      case kSpeech: level_ = static_cast<float>(std::pow(10.0, Uniform(-3.0, -0.7))); break;
      case kMusic:
        level_ = static_cast<float>(Uniform(0.2, 1.8));
        frequency_ = Uniform(40.0, 2500.0);
        clip_ = Integer(0, 2) == 0;
        break;
      case kBursts: level_ = static_cast<float>(std::pow(10.0, Uniform(-2.5, 0.3))); break;
      case kExtreme: level_ = static_cast<float>(std::ldexp(1.0, Integer(1, 20))); break;
      case kTiny: level_ = static_cast<float>(std::pow(10.0, Uniform(-7.0, -3.0))); break;
      case kConstant:
        level_ = Sign() * static_cast<float>(std::pow(10.0, Uniform(-5.0, 0.5)));
        break;
      case kImpulses: level_ = static_cast<float>(std::pow(10.0, Uniform(-3.0, 1.0))); break;
      case kEdges: {
        const int count = static_cast<int>(sizeof(kEdgeLevels) / sizeof(kEdgeLevels[0]));
        level_ = kEdgeLevels[Integer(0, count - 1)];
        const int neighbour = Integer(0, 2);  // the value, or one step below or above
        if (neighbour == 1) level_ = std::nextafter(level_, 0.0f);
        if (neighbour == 2) level_ = std::nextafter(level_, 2.0e6f);
        period_ = Integer(1, 300);
        asymmetry_ = Integer(0, 1) == 0 ? 1.0f : 0.5f;
        break;
      }
      default: level_ = 0.0f; break;
    }
    held_ = 0.0f;
  }

  float Speech() {
    const double white = Uniform(-1.0, 1.0);
    lp_[0] = lp_[0] + 0.3 * (white - lp_[0]);
    lp_[1] = lp_[1] + 0.3 * (lp_[0] - lp_[1]);
    const double band = lp_[0] - lp_[1];
    const double syllable = 0.5 + 0.5 * std::sin(6.283185307179586 * 4.0 * t_ / rate_);
    return static_cast<float>(4.0 * level_ * band * syllable * syllable);
  }

  float Music() {
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
      phase_[k] = phase_[k] + 6.283185307179586 * frequency_ * (k + 1) / rate_;
      sum = sum + std::sin(phase_[k]) / (k + 1);
    }
    double v = level_ * sum / 1.6;
    if (clip_) v = v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
    return static_cast<float>(v);
  }

  float Bursts() {
    if (burstLeft_ <= 0) {
      burstOn_ = !burstOn_;
      burstLeft_ = static_cast<int>((burstOn_ ? Uniform(0.005, 0.06) : Uniform(0.02, 0.3)) * rate_);
    }
    burstLeft_ = burstLeft_ - 1;
    return burstOn_ ? level_ * static_cast<float>(Uniform(-1.0, 1.0)) : 0.0f;
  }

  float Extreme() {
    if (Uniform(0.0, 1.0) < 0.05) held_ = level_ * static_cast<float>(Uniform(-1.0, 1.0));
    return held_;
  }

  float Tiny() {
    const int pick = Integer(0, 9);
    if (pick == 0) return 1.0e-40f * Sign();  // denormal
    if (pick == 1) return 0.0001f * Sign();
    if (pick == 2) return 0.0f;
    return level_ * static_cast<float>(Uniform(-1.0, 1.0));
  }

  std::mt19937_64 rng_;
  int rate_;
  Kind kind_ = kSilence;
  int left_ = 0;
  int64_t t_ = 0;
  float level_ = 0.0f;
  double frequency_ = 440.0;
  bool clip_ = false;
  double phase_[4] = {};
  double lp_[2] = {};
  int burstLeft_ = 0;
  bool burstOn_ = false;
  float held_ = 0.0f;
  int64_t period_ = 1;
  float asymmetry_ = 1.0f;
};

// The second channel of a pair: its own signal, or the first channel's
// (equal, negated, scaled) for stretches, so that the equal-frames and the
// opposite-sign paths of the activity measure are taken.
class PairSource {
 public:
  PairSource(uint64_t seed, int rate) : first_(seed, rate), second_(seed ^ 0x9e3779b9u, rate),
                                        rng_(seed * 31 + 7), rate_(rate) {}

  void Next(float& a, float& b) {
    if (left_ <= 0) {
      coupling_ = std::uniform_int_distribution<int>(0, 4)(rng_);
      left_ = static_cast<int>(std::uniform_real_distribution<double>(0.05, 2.0)(rng_) * rate_);
    }
    left_ = left_ - 1;
    a = first_.Next();
    const float own = second_.Next();
    switch (coupling_) {
      case 0: b = a; break;
      case 1: b = -a; break;
      case 2: b = 0.5f * a; break;
      default: b = own; break;
    }
  }

 private:
  SegmentSource first_;
  SegmentSource second_;
  std::mt19937_64 rng_;
  int rate_;
  int coupling_ = 3;
  int left_ = 0;
};

}  // namespace bitexact

#endif  // TAMBORIX_TESTS_ORACLE_TEST_SIGNALS_H
