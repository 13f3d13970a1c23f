// The Linux side of the Windows module's bit-for-bit check: it writes the
// test stream that both builds level, and levels it with the Linux build of
// the tech exactly as the Windows hosts do with the DLL (same object
// lifecycle, parameters and buffer size), so that the two outputs can be
// compared byte for byte.
//
//   stream_reference generate FILE RATE CHANNELS SECONDS
//   stream_reference run INPUT OUTPUT RATE CHANNELS BUFFER [ID=VALUE ...]
//
// Files are raw interleaved 32-bit floats in the machine's byte order.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "DLL_TAMBORIX/tech_wrapper.h"

namespace {

// A stream that makes the leveler work: per channel two tones and noise
// under an envelope that steps every 1.5 s through quiet, loud, near full
// scale and silent passages, with decaying noise bursts in the loud ones.
// Each channel has its own tones and envelope phase.
std::vector<float> Generate(uint32_t rate, uint32_t channels, double seconds) {
  static const double kStepDb[] = {-30, -6, -45, -12, -0.5, -60, -200, -20, -3, -36};
  const int steps = sizeof kStepDb / sizeof kStepDb[0];
  const size_t frames = static_cast<size_t>(seconds * rate);
  const double pi = 3.14159265358979323846;
  std::vector<float> out(frames * channels);
  uint32_t noise = 12345u;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (uint32_t c = 0; c < channels; ++c) {
      const int step = (static_cast<int>(t / 1.5) + 3 * static_cast<int>(c)) % steps;
      const double level = std::pow(10.0, kStepDb[step] / 20.0);
      noise = noise * 1664525u + 1013904223u;
      const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
      const double phase = std::fmod(t, 0.5);
      const double burst = kStepDb[step] > -15 ? std::exp(-phase * 18.0) : 0.0;
      const double x = 0.45 * std::sin(2 * pi * (110.0 * (c + 1)) * t) +
                       0.25 * std::sin(2 * pi * (1370.0 + 97.0 * c) * t) +
                       0.1 * white + 0.2 * burst * white;
      out[i * channels + c] = static_cast<float>(level * x);
    }
  }
  return out;
}

bool WriteRaw(const char* path, const std::vector<float>& data) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), sizeof(float), data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

bool ReadRaw(const char* path, std::vector<float>& data) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  float buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

int Run(int argc, char** argv) {
  const char* inputPath = argv[2];
  const char* outputPath = argv[3];
  const uint32_t rate = std::strtoul(argv[4], nullptr, 10);
  const uint32_t channels = std::strtoul(argv[5], nullptr, 10);
  const uint32_t buffer = std::strtoul(argv[6], nullptr, 10);
  std::vector<float> input;
  if (channels < 2 || buffer == 0 || !ReadRaw(inputPath, input)) {
    std::fprintf(stderr, "cannot read %s\n", inputPath);
    return 1;
  }
  const size_t frames = input.size() / channels;
  std::vector<float> output(frames * channels);

  ZALTechWrapper* tech = ZALCreateTechInstance();
  if (!tech || !tech->LockedInit(rate, channels, channels, true)) {
    std::fprintf(stderr, "cannot initialise the tech\n");
    return 1;
  }
  for (int i = 7; i < argc; ++i) {
    unsigned id;
    int value;
    if (std::sscanf(argv[i], "%u=%d", &id, &value) != 2 || !tech->SetParameter(id, value)) {
      std::fprintf(stderr, "bad parameter %s\n", argv[i]);
      return 1;
    }
  }
  for (size_t done = 0; done < frames; done += buffer) {
    const uint32_t n = static_cast<uint32_t>(frames - done < buffer ? frames - done : buffer);
    if (!tech->Process(input.data() + done * channels, n, output.data() + done * channels)) {
      std::fprintf(stderr, "Process failed at frame %zu\n", done);
      return 1;
    }
  }
  ZALDestroyTechInstance(tech);
  if (!WriteRaw(outputPath, output)) {
    std::fprintf(stderr, "cannot write %s\n", outputPath);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "generate") {
    const std::vector<float> data = Generate(std::strtoul(argv[3], nullptr, 10),
                                             std::strtoul(argv[4], nullptr, 10),
                                             std::strtod(argv[5], nullptr));
    return WriteRaw(argv[2], data) ? 0 : 1;
  }
  if (argc >= 7 && std::string_view(argv[1]) == "run") return Run(argc, argv);
  std::fprintf(stderr,
               "usage: stream_reference generate FILE RATE CHANNELS SECONDS\n"
               "       stream_reference run INPUT OUTPUT RATE CHANNELS BUFFER [ID=VALUE ...]\n");
  return 2;
}
