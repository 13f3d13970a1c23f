// Compares a plugin host's output with the reference stream of the tech.
//   tamborix_compare_streams HOST REFERENCE.f32 [--shift FRAMES]
//                            [--tolerance T] [--frames N] [--pcm16-from-int32]
// HOST is a sound file (or, with a .f32 suffix, raw floats with the
// reference's channel count). Host frame t is compared with reference frame
// t + shift for every host frame, so the reference must cover
// host frames + shift (a latency-compensating host is compared with
// --shift LATENCY and a reference padded by as much).
// --pcm16-from-int32: the host wrote a 16-bit file from 32-bit integers
// (applyplugin: llrintf of the float times 2^31, clipped; libsndfile keeps
// the upper 16 bits); the reference is quantised the same way and the
// 16-bit samples must be equal.
// --frames: the number of frames the host must have written.
// Exits 0 when every sample is within the tolerance (default 0: identical)
// and the compared part of the reference is not silent.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/tests/stream_files.h"

using namespace tamborix_plugin_tests;

namespace {

int16_t ApplypluginSample(float value) {
  float scaled = value * 2147483648.0f;
  if (scaled >= 2147483647.0f) scaled = 2147483647.0f;
  if (scaled <= -2147483648.0f) scaled = -2147483648.0f;
  const int32_t wide = static_cast<int32_t>(llrintf(scaled));
  return static_cast<int16_t>(wide >> 16);
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    Fail("usage: tamborix_compare_streams HOST REFERENCE.f32 --channels N [--shift FRAMES] "
         "[--tolerance T] [--pcm16-from-int32]");
  }
  const std::string hostPath = argv[1];
  const std::string referencePath = argv[2];
  int channels = 0;
  long shift = 0;
  double tolerance = 0.0;
  bool pcm16 = false;
  long expectedFrames = -1;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pcm16-from-int32") {
      pcm16 = true;
      continue;
    }
    if (i + 1 >= argc) Fail("missing value after " + option);
    const char* value = argv[++i];
    if (option == "--channels") {
      channels = std::atoi(value);
    } else if (option == "--shift") {
      shift = std::atol(value);
    } else if (option == "--frames") {
      expectedFrames = std::atol(value);
    } else if (option == "--tolerance") {
      tolerance = std::atof(value);
    } else {
      Fail("unknown option " + option);
    }
  }
  if (channels <= 0 || shift < 0) Fail("--channels N (N > 0) is required; --shift must not be negative");

  const Stream reference = ReadRaw(referencePath, channels);
  std::vector<double> host;
  int hostChannels = 0;
  if (pcm16) {
    for (int16_t s : ReadSoundFile16(hostPath, &hostChannels)) host.push_back(s);
  } else if (EndsWith(hostPath, ".f32")) {
    const Stream s = ReadRaw(hostPath, channels);
    hostChannels = channels;
    host.assign(s.samples.begin(), s.samples.end());
  } else {
    const Stream s = ReadSoundFile(hostPath);
    hostChannels = s.channels;
    host.assign(s.samples.begin(), s.samples.end());
  }
  if (hostChannels != channels) {
    Fail("host output has " + std::to_string(hostChannels) + " channels, expected " +
         std::to_string(channels));
  }
  const size_t hostFrames = host.size() / channels;
  if (hostFrames == 0) Fail("host output is empty");
  if (expectedFrames >= 0 && hostFrames != static_cast<size_t>(expectedFrames)) {
    Fail("host output has " + std::to_string(hostFrames) + " frames, expected " +
         std::to_string(expectedFrames));
  }
  if (hostFrames + shift > reference.Frames()) {
    Fail("reference too short: " + std::to_string(reference.Frames()) + " frames for " +
         std::to_string(hostFrames) + " host frames shifted by " + std::to_string(shift));
  }

  double worst = 0.0;
  float referencePeak = 0.0f;
  size_t worstFrame = 0;
  int worstChannel = 0;
  size_t different = 0;
  for (size_t f = 0; f < hostFrames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const float r = reference.samples[(f + shift) * channels + c];
      referencePeak = std::fmax(referencePeak, std::fabs(r));
      const double expected = pcm16 ? ApplypluginSample(r) : r;
      const double got = host[f * channels + c];
      const double diff = std::isnan(got) ? INFINITY : std::fabs(got - expected);
      if (diff > tolerance) ++different;
      if (diff > worst) {
        worst = diff;
        worstFrame = f;
        worstChannel = c;
      }
    }
  }
  std::printf("%s: %zu frames x %d channels, shift %ld: max |difference| %.3g (frame %zu, channel %d), "
              "%zu samples beyond %.3g\n",
              hostPath.c_str(), hostFrames, channels, shift, worst, worstFrame, worstChannel, different,
              tolerance);
  if (referencePeak < 0.01f) Fail("the compared reference is silent; nothing was tested");
  return different == 0 ? 0 : 1;
}
