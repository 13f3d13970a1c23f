// Content for the benchmarks: the kinds of signal a leveler meets, each one
// taking different paths through the engine.
//  * speech: quiet band-limited noise with a syllable envelope (normalizer
//    raises it, loudness analysis on every block);
//  * music: loud harmonic tones above the leveling ceiling (ceiling hits in
//    both gain stages on most blocks);
//  * silence: digital zeros (the silent branches);
//  * bursts: short loud noise bursts between silences (groups switching
//    between held and active);
//  * mix: the four in turn, two seconds each.
#ifndef TAMBORIX_BENCH_BENCH_CONTENT_H
#define TAMBORIX_BENCH_BENCH_CONTENT_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

enum class Content { kMix, kSpeech, kMusic, kSilence, kBursts };
constexpr const char* kContentNames[] = {"mix", "speech", "music", "silence", "bursts"};

// One channel of `seconds` of content at `rate`; `channel` varies the seed,
// the pitch and the phase so that no two channels are equal.
inline std::vector<float> MakeChannel(Content content, int rate, double seconds, int channel) {
  const int64_t frames = static_cast<int64_t>(seconds * rate);
  std::vector<float> x(static_cast<size_t>(frames));
  std::mt19937_64 rng(1000 + channel);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  const double twoPi = 6.283185307179586;
  double lp0 = 0.0, lp1 = 0.0;
  const double pitch = 110.0 * (1.0 + 0.25 * channel);
  bool burstOn = false;
  int64_t burstLeft = 0;
  for (int64_t i = 0; i < frames; ++i) {
    Content kind = content;
    if (content == Content::kMix) kind = static_cast<Content>(1 + (i / (2 * rate)) % 4);
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    switch (kind) {
      case Content::kSpeech: {
        lp0 = lp0 + 0.3 * (white(rng) - lp0);
        lp1 = lp1 + 0.3 * (lp0 - lp1);
        const double syllable = 0.5 + 0.5 * std::sin(twoPi * 4.0 * t + channel);
        v = 0.12 * (lp0 - lp1) * syllable * syllable;
        break;
      }
      case Content::kMusic:
        for (int k = 1; k <= 5; ++k) v = v + std::sin(twoPi * pitch * k * t + channel) / k;
        v = 0.55 * v * (0.8 + 0.2 * std::sin(twoPi * 0.5 * t));
        break;
      case Content::kSilence: v = 0.0; break;
      case Content::kBursts:
        if (burstLeft <= 0) {
          burstOn = !burstOn;
          burstLeft = burstOn ? rate / 50 : rate / 5;
        }
        burstLeft = burstLeft - 1;
        v = burstOn ? 0.7 * white(rng) : 0.0;
        break;
      case Content::kMix: break;
    }
    x[static_cast<size_t>(i)] = static_cast<float>(v);
  }
  return x;
}

}  // namespace bench

#endif  // TAMBORIX_BENCH_BENCH_CONTENT_H
