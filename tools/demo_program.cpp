#include "tools/demo_program.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tamborix {

namespace {

enum class Kind { kSpeech, kMusic, kSilence, kBurst };

struct Passage {
  double start, end;
  Kind kind;
  double rmsDb;  // level of the passage, RMS over both channels, dBFS
  const char* label;
};

// The program's schedule. The RMS levels are chosen so that the loud and the
// quiet passages differ by about 25 dB, much more than a listener wants.
const Passage kPassages[] = {
    {0, 12, Kind::kSpeech, -42, "quiet speech"},
    {12, 26, Kind::kMusic, -15, "loud music"},
    {26, 32, Kind::kSilence, -80, "near-silence"},
    {32, 44, Kind::kSpeech, -40, "quiet speech"},
    {44, 45, Kind::kBurst, -12, "burst"},
    {45, 52, Kind::kSpeech, -42, "quiet speech"},
    {52, 60, Kind::kMusic, -26, "moderate music"},
};

constexpr double kPi = 3.14159265358979323846;
const double kMaxPeak = std::pow(10.0, -1.0 / 20);

// A small deterministic generator (xorshift64*), the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 2685821657736338717ull;
  }
  double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
  double Between(double a, double b) { return a + (b - a) * Uniform(); }
  double Signed() { return 2 * Uniform() - 1; }

 private:
  uint64_t s_;
};

// One-pole low-pass and high-pass sections, enough to shape noise.
class OnePole {
 public:
  OnePole(double cutoff, double rate) : a_(std::exp(-2 * kPi * cutoff / rate)) {}
  double LowPass(double x) { return y_ = (1 - a_) * x + a_ * y_; }
  double HighPass(double x) { return x - LowPass(x); }

 private:
  double a_;
  double y_ = 0;
};

// Speech-like: band-limited noise with a voiced buzz, in syllables of
// 80 to 260 ms grouped into words, with pauses between words and phrases.
void Speech(std::vector<double>& l, std::vector<double>& r, size_t n, Random& rnd) {
  const double rate = kDemoRate;
  OnePole hp1(250, rate), hp2(250, rate), lp1(3200, rate), lp2(3200, rate);
  size_t i = 0;
  double phase = 0;
  while (i < n) {
    const int syllables = 2 + static_cast<int>(rnd.Uniform() * 5);
    for (int s = 0; s < syllables && i < n; ++s) {
      const size_t len = static_cast<size_t>(rnd.Between(0.08, 0.26) * rate);
      const double f0 = rnd.Between(105, 165);
      const double voiced = rnd.Uniform() < 0.7 ? 1.0 : 0.0;
      for (size_t k = 0; k < len && i < n; ++k, ++i) {
        const double env = std::sin(kPi * k / len);
        phase += f0 / rate;
        phase -= std::floor(phase);
        double buzz = 0;
        for (int h = 1; h <= 12; ++h) buzz += std::sin(2 * kPi * h * phase) / h;
        double x = rnd.Signed() + 0.6 * voiced * buzz;
        x = lp2.LowPass(lp1.LowPass(hp2.HighPass(hp1.HighPass(x))));
        const double v = env * env * x;
        l[i] += v;
        r[i] += v;
      }
      i += static_cast<size_t>(rnd.Between(0.02, 0.09) * rate);
    }
    i += static_cast<size_t>(rnd.Between(0.15, 0.6) * rate);
  }
}

// Music-like: a chord progression of harmonic tones, one chord every 2 s,
// with a bass note and a soft beat; the voices are spread across the pair.
void Music(std::vector<double>& l, std::vector<double>& r, size_t n) {
  const double rate = kDemoRate;
  // C major, A minor, F major, G major: MIDI notes of each chord and bass.
  static const int chords[4][4] = {{60, 64, 67, 36}, {57, 60, 64, 33},
                                   {53, 57, 60, 29}, {55, 59, 62, 31}};
  const size_t chordLen = static_cast<size_t>(2.0 * rate);
  const size_t beatLen = static_cast<size_t>(0.5 * rate);
  for (size_t i = 0; i < n; ++i) {
    const int* chord = chords[(i / chordLen) % 4];
    const double t = static_cast<double>(i % chordLen) / rate;
    const double env = (1 - std::exp(-t / 0.01)) * (0.55 + 0.45 * std::exp(-t / 0.35));
    double left = 0, right = 0;
    for (int v = 0; v < 4; ++v) {
      const double f = 440.0 * std::pow(2.0, (chord[v] - 69) / 12.0);
      double tone = 0;
      for (int h = 1; h <= 8; ++h) {
        if (f * h > 16000) break;
        tone += std::sin(2 * kPi * f * h * i / rate) / std::pow(h, 1.3);
      }
      const double pan = v == 3 ? 0.5 : 0.2 + 0.3 * v;  // bass in the middle
      left += tone * (1 - pan);
      right += tone * pan;
    }
    const double tb = static_cast<double>(i % beatLen) / rate;
    const double beat = std::sin(2 * kPi * (50 * tb + 35 * (1 - std::exp(-tb / 0.03)))) *
                        std::exp(-tb / 0.08) * 2.0;
    l[i] += env * left + beat;
    r[i] += env * right + beat;
  }
}

void Hiss(std::vector<double>& l, std::vector<double>& r, size_t n, Random& rnd) {
  for (size_t i = 0; i < n; ++i) {
    l[i] += rnd.Signed();
    r[i] += rnd.Signed();
  }
}

// A sudden loud burst: broadband noise that starts within 2 ms.
void Burst(std::vector<double>& l, std::vector<double>& r, size_t n, Random& rnd) {
  OnePole lpL(6000, kDemoRate), lpR(6000, kDemoRate);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kDemoRate;
    const double env = std::min(1.0, t / 0.002) * (0.6 + 0.4 * std::exp(-t / 0.3));
    l[i] += env * (rnd.Signed() + lpL.LowPass(rnd.Signed()) * 2);
    r[i] += env * (rnd.Signed() + lpR.LowPass(rnd.Signed()) * 2);
  }
}

}  // namespace

const std::vector<PlotSpan>& DemoPassages() {
  static const std::vector<PlotSpan> spans = [] {
    std::vector<PlotSpan> s;
    for (const Passage& p : kPassages) s.push_back({p.start, p.end, p.label});
    return s;
  }();
  return spans;
}

std::vector<float> SynthesizeDemoProgram() {
  const size_t total = static_cast<size_t>(60 * kDemoRate);
  std::vector<float> out(total * kDemoChannels, 0.0f);
  Random rnd(0x7A3B0C998ull);
  const size_t fade = kDemoRate / 100;  // 10 ms at each edge of a passage
  for (const Passage& p : kPassages) {
    const size_t begin = static_cast<size_t>(p.start * kDemoRate);
    const size_t n = static_cast<size_t>(p.end * kDemoRate) - begin;
    std::vector<double> l(n, 0.0), r(n, 0.0);
    switch (p.kind) {
      case Kind::kSpeech: Speech(l, r, n, rnd); break;
      case Kind::kMusic: Music(l, r, n); break;
      case Kind::kSilence: Hiss(l, r, n, rnd); break;
      case Kind::kBurst: Burst(l, r, n, rnd); break;
    }
    double power = 0, peak = 0;
    for (size_t i = 0; i < n; ++i) {
      power += l[i] * l[i] + r[i] * r[i];
      peak = std::max(peak, std::max(std::fabs(l[i]), std::fabs(r[i])));
    }
    power /= 2.0 * n;
    // The passage's level, but never a sample above -1 dBFS.
    const double gain = std::min(std::pow(10.0, p.rmsDb / 20) / std::sqrt(std::max(power, 1e-30)),
                                 kMaxPeak / std::max(peak, 1e-30));
    for (size_t i = 0; i < n; ++i) {
      const double edge = std::min(1.0, std::min(static_cast<double>(i), static_cast<double>(n - 1 - i)) / fade);
      out[(begin + i) * 2] = static_cast<float>(l[i] * gain * edge);
      out[(begin + i) * 2 + 1] = static_cast<float>(r[i] * gain * edge);
    }
  }
  return out;
}

}  // namespace tamborix
