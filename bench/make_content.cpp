// Writes a test program for the side-by-side runs of bench/peers.sh: a WAV
// file of 32-bit float samples at 48000 Hz with varied content, as a
// leveler meets it: stretches of quiet speech-like noise, loud music-like
// tones above the ceilings, silence and bursts, in random order and lengths
// (2 to 20 s) and at levels from -40 dB to +3 dB, a different sequence on
// every channel.
//
//   tamborix_bench_content CHANNELS SECONDS OUTPUT.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// One channel's program, sample by sample.
class Program {
 public:
  Program(uint64_t seed, int rate) : rng_(seed), rate_(rate) { Next(); }

  float Sample() {
    if (left_ <= 0) Next();
    left_ = left_ - 1;
    t_ = t_ + 1;
    const double time = static_cast<double>(t_) / rate_;
    double v = 0.0;
    switch (kind_) {
      case 0: {  // speech-like: band-limited noise with a syllable envelope
        lp0_ = lp0_ + 0.3 * (White() - lp0_);
        lp1_ = lp1_ + 0.3 * (lp0_ - lp1_);
        const double syllable = 0.5 + 0.5 * std::sin(6.283185307179586 * 4.0 * time);
        v = 3.0 * (lp0_ - lp1_) * syllable * syllable;
        break;
      }
      case 1:  // music-like: harmonic tones with a slow swell
        for (int k = 1; k <= 5; ++k) v = v + std::sin(6.283185307179586 * pitch_ * k * time) / k;
        v = 0.6 * v * (0.8 + 0.2 * std::sin(6.283185307179586 * 0.3 * time));
        break;
      case 2: v = 0.0; break;  // silence
      default:  // bursts of noise between silences
        if (burstLeft_ <= 0) {
          burstOn_ = !burstOn_;
          burstLeft_ = static_cast<int>((burstOn_ ? 0.02 : 0.25) * rate_);
        }
        burstLeft_ = burstLeft_ - 1;
        v = burstOn_ ? White() : 0.0;
        break;
    }
    return static_cast<float>(level_ * v);
  }

 private:
  double White() { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_); }

  void Next() {
    kind_ = std::uniform_int_distribution<int>(0, 3)(rng_);
    left_ = static_cast<int>(std::uniform_real_distribution<double>(2.0, 20.0)(rng_) * rate_);
    level_ = std::pow(10.0, std::uniform_real_distribution<double>(-40.0, 3.0)(rng_) / 20.0);
    pitch_ = std::uniform_real_distribution<double>(60.0, 900.0)(rng_);
  }

  std::mt19937_64 rng_;
  int rate_;
  int kind_ = 0;
  int64_t left_ = 0;
  int64_t t_ = 0;
  double level_ = 1.0;
  double pitch_ = 220.0;
  double lp0_ = 0.0;
  double lp1_ = 0.0;
  int burstLeft_ = 0;
  bool burstOn_ = false;
};

void Put32(std::FILE* f, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void Put16(std::FILE* f, uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CHANNELS SECONDS OUTPUT.wav\n", argv[0]);
    return 2;
  }
  const int channels = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  constexpr int kRate = 48000;
  if (channels < 1 || channels > 8 || !(seconds > 0.0)) {
    std::fprintf(stderr, "CHANNELS is 1 to 8, SECONDS positive\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[3], "wb");
  if (f == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  const uint32_t frames = static_cast<uint32_t>(seconds * kRate);
  const uint32_t dataBytes = frames * channels * 4;
  // Mono and stereo as plain IEEE float; more channels as
  // WAVE_FORMAT_EXTENSIBLE with the standard speaker mask of the layout.
  const bool extensible = channels > 2;
  const uint32_t masks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3f, 0x13f, 0x63f};
  const uint32_t formatBytes = extensible ? 40 : 18;
  std::fwrite("RIFF", 1, 4, f);
  Put32(f, 4 + 8 + formatBytes + 8 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, formatBytes);
  Put16(f, extensible ? 0xfffe : 3);
  Put16(f, static_cast<uint16_t>(channels));
  Put32(f, kRate);
  Put32(f, kRate * channels * 4);
  Put16(f, static_cast<uint16_t>(channels * 4));
  Put16(f, 32);
  Put16(f, extensible ? 22 : 0);
  if (extensible) {
    Put16(f, 32);
    Put32(f, masks[channels]);
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
    const unsigned char subtype[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    std::fwrite(subtype, 1, 16, f);
  }
  std::fwrite("data", 1, 4, f);
  Put32(f, dataBytes);

  std::vector<Program> programs;
  for (int c = 0; c < channels; ++c) programs.emplace_back(17 + 31 * c, kRate);
  std::vector<float> frame(channels);
  for (uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) frame[c] = programs[c].Sample();
    std::fwrite(frame.data(), sizeof(float), channels, f);  // little-endian hosts
  }
  if (std::fclose(f) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
