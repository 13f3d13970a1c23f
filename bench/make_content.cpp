// Writes a test program for the side-by-side runs of bench/peers.sh: a WAV
// file of 32-bit float samples at 48000 Hz, a different sequence on every
// channel, of one of three kinds:
//  * varied (the default), as a leveler meets a programme: stretches of
//    quiet speech-like noise, loud music-like tones above the ceilings,
//    silence and bursts, in random order and lengths (2 to 20 s) and at
//    levels from -40 dB to +3 dB;
//  * speech, dense: speech-like noise with its syllables over room tone,
//    never silent, in stretches of 2 to 20 s at levels from -35 dB to -6 dB;
//  * music, dense: harmonic tones over a noise floor, never silent, in
//    stretches of 2 to 20 s (a new pitch each) at levels from -30 dB to +3 dB.
//
//   tamborix_bench_content CHANNELS SECONDS OUTPUT.wav [varied|speech|music]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

enum class Kind { kVaried, kSpeech, kMusic };

// Stretch kinds and level ranges.
constexpr int kSpeechStretch = 0;
constexpr int kMusicStretch = 1;
constexpr int kStretchKinds = 4;       // speech, music, silence, bursts
constexpr double kRoomTone = 0.003;    // about -50 dB of noise under dense speech
constexpr double kNoiseFloor = 0.002;  // about -54 dB of noise under dense music

// One channel's program, sample by sample.
class Program {
 public:
  Program(uint64_t seed, int rate, Kind kind) : rng_(seed), rate_(rate), fileKind_(kind) {
    Next();
  }

  float Sample() {
    if (left_ <= 0) Next();
    left_ = left_ - 1;
    t_ = t_ + 1;
    const double time = static_cast<double>(t_) / rate_;
    double v = 0.0;
    switch (kind_) {
      case kSpeechStretch: {  // speech-like: band-limited noise with a syllable envelope
        lp0_ = lp0_ + 0.3 * (White() - lp0_);
        lp1_ = lp1_ + 0.3 * (lp0_ - lp1_);
        const double syllable = 0.5 + 0.5 * std::sin(6.283185307179586 * 4.0 * time);
        v = 3.0 * (lp0_ - lp1_) * syllable * syllable;
        if (fileKind_ == Kind::kSpeech) v = v + kRoomTone * White();
        break;
      }
      case kMusicStretch:  // music-like: harmonic tones with a slow swell
        for (int k = 1; k <= 5; ++k) v = v + std::sin(6.283185307179586 * pitch_ * k * time) / k;
        v = 0.6 * v * (0.8 + 0.2 * std::sin(6.283185307179586 * 0.3 * time));
        if (fileKind_ == Kind::kMusic) v = v + kNoiseFloor * White();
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
    double lowDb = -40.0, highDb = 3.0;
    switch (fileKind_) {
      case Kind::kVaried:
        kind_ = std::uniform_int_distribution<int>(0, kStretchKinds - 1)(rng_);
        break;
      case Kind::kSpeech:
        kind_ = kSpeechStretch;
        lowDb = -35.0;
        highDb = -6.0;
        break;
      case Kind::kMusic:
        kind_ = kMusicStretch;
        lowDb = -30.0;
        break;
    }
    left_ = static_cast<int>(std::uniform_real_distribution<double>(2.0, 20.0)(rng_) * rate_);
    level_ = std::pow(10.0, std::uniform_real_distribution<double>(lowDb, highDb)(rng_) / 20.0);
    pitch_ = std::uniform_real_distribution<double>(60.0, 900.0)(rng_);
  }

  std::mt19937_64 rng_;
  int rate_;
  Kind fileKind_;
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
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s CHANNELS SECONDS OUTPUT.wav [varied|speech|music]\n",
                 argv[0]);
    return 2;
  }
  Kind kind = Kind::kVaried;
  if (argc == 5) {
    if (std::strcmp(argv[4], "speech") == 0) {
      kind = Kind::kSpeech;
    } else if (std::strcmp(argv[4], "music") == 0) {
      kind = Kind::kMusic;
    } else if (std::strcmp(argv[4], "varied") != 0) {
      std::fprintf(stderr, "the kind is varied, speech or music\n");
      return 2;
    }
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
  for (int c = 0; c < channels; ++c) programs.emplace_back(17 + 31 * c, kRate, kind);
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
