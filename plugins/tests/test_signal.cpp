// Writes the test signal of the plugin host tests: a multichannel WAV file
// (WAVE_FORMAT_EXTENSIBLE with the speaker mask of its layout) whose channels
// all differ, so that a swapped or shifted channel shows, and which passes
// through every state of the leveler: a quiet tone that the leveler raises,
// digital silence (groups held), loud noise with clicks near full scale
// (ceiling hits), and a slowly modulated medium level.
//   tamborix_test_signal OUT.wav CHANNELS RATE FRAMES   (32-bit float samples)
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The tech's host frame positions as libsndfile channel map entries.
const int kChannelMap[8] = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                            SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                            SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                            SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};

// Deterministic noise in [-1, 1).
struct Noise {
  uint32_t state;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
  }
};

float Sample(int channel, int channels, long frame, long frames, double rate, Noise& noise) {
  const double pi = 3.14159265358979323846;
  const double t = frame / rate;
  const double position = static_cast<double>(frame) / frames;
  const float n = noise.Next();
  if (channels >= 6 && channel == 3) {
    return static_cast<float>(0.2 * std::sin(2.0 * pi * 45.0 * t));  // LFE: passes unleveled
  }
  const double frequency = 180.0 + 137.0 * channel;
  const double tone = std::sin(2.0 * pi * frequency * t);
  if (position < 0.25) return static_cast<float>(0.01 * tone + 0.002 * n);
  if (position < 0.35) return 0.0f;
  if (position < 0.6) {
    const long sinceClick = static_cast<long>(std::fmod(t, 0.1) * rate);
    const bool click = sinceClick < static_cast<long>(0.005 * rate) && channel % 2 == 0;
    return click ? static_cast<float>(0.95 * (sinceClick % 2 ? 1 : -1)) : 0.3f * n;
  }
  const double level = 0.05 * (1.0 + channel / 8.0) * (1.0 + 0.5 * std::sin(2.0 * pi * 0.7 * t));
  return static_cast<float>(level * (0.7 * tone + 0.3 * n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tamborix_test_signal OUT.wav CHANNELS RATE FRAMES\n");
    return 2;
  }
  const int channels = std::atoi(argv[2]);
  const int rate = std::atoi(argv[3]);
  const long frames = std::atol(argv[4]);
  if (channels < 1 || channels > 8 || rate <= 0 || frames <= 0) {
    std::fprintf(stderr, "tamborix_test_signal: bad arguments\n");
    return 2;
  }

  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "tamborix_test_signal: cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  int map[8];
  for (int c = 0; c < channels; ++c) map[c] = kChannelMap[c];
  sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, static_cast<int>(sizeof(int) * channels));
  // Without a PEAK chunk, which some readers do not expect.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

  std::vector<Noise> noise(channels);
  for (int c = 0; c < channels; ++c) noise[c].state = 12345u + 7919u * c;
  std::vector<float> frame(channels);
  for (long f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) frame[c] = Sample(c, channels, f, frames, rate, noise[c]);
    sf_writef_float(file, frame.data(), 1);
  }
  if (sf_close(file) != 0) {
    std::fprintf(stderr, "tamborix_test_signal: error writing %s\n", argv[1]);
    return 1;
  }
  return 0;
}
