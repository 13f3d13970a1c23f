// Compares a plugin host's output with the reference stream of the tech.
//   tamborix_compare_streams HOST REFERENCE.f32 [--shift FRAMES]
//                            [--tolerance T] [--frames N] [--pcm16-from-int32]
//                            [--pcm16-truncated]
//                            [--align MIN_FRAMES] [--reference-channels N]
//                            [--order C0,C1,...] [--range FIRST:END]
// HOST is a sound file (or, with a .f32 suffix, raw floats with the
// reference's channel count). Host frame t is compared with reference frame
// t + shift for every host frame, so the reference must cover
// host frames + shift (a latency-compensating host is compared with
// --shift LATENCY and a reference padded by as much).
// --pcm16-from-int32: the host wrote a 16-bit file from 32-bit integers
// (applyplugin: llrintf of the float times 2^31, clipped; libsndfile keeps
// the upper 16 bits); the reference is quantised the same way and the
// 16-bit samples must be equal.
// --pcm16-truncated: the host wrote a 16-bit file of its floats times 32767
// (in double precision), truncated towards zero (Liquidsoap's WAV output); the reference is
// quantised the same way and the 16-bit samples must be equal.
// REFERENCE may also be a sound file (the tool's float output).
// --frames: the number of frames the host must have written.
// --align: for a host that adds a delay of its own (OBS's audio buffering):
// both streams are compared from their first frame with a sample that is not
// zero, over as many frames as both have, at least MIN_FRAMES.
// --reference-channels: the reference has N channels, more than the host
// (a mono host fed as a pair); host channel c is reference channel c.
// --order: host channel k is reference channel Ck instead (a host that
// writes its own channel order).
// --range: only host frames FIRST to END - 1 are compared (END may be left
// out: to the end), host frame FIRST with reference frame shift; a stream
// that restarts (a seek) is compared piece by piece.
// Exits 0 when every sample is within the tolerance (default 0: identical)
// and the compared part of the reference is not silent.
#include <algorithm>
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

// Liquidsoap works in doubles: the float times 32767 in double precision.
int16_t TruncatedSample(float value) {
  double scaled = static_cast<double>(value) * 32767.0;
  if (scaled >= 32767.0) scaled = 32767.0;
  if (scaled <= -32768.0) scaled = -32768.0;
  return static_cast<int16_t>(scaled);
}

std::vector<int> ChannelOrder(const std::string& text) {
  std::vector<int> order;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) Fail("--order takes channel numbers separated by commas, not " + text);
    order.push_back(std::atoi(item.c_str()));
    if (comma == std::string::npos) return order;
    start = comma + 1;
  }
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The first frame with a sample that is not zero (the size if none).
template <typename T>
size_t FirstSoundingFrame(const std::vector<T>& samples, int channels) {
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0) return i / channels;
  }
  return samples.size() / channels;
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
  bool truncated = false;
  long expectedFrames = -1;
  long alignFrames = -1;
  int referenceChannels = 0;
  std::vector<int> order;
  long first = 0;
  long end = -1;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pcm16-from-int32") {
      pcm16 = true;
      continue;
    }
    if (option == "--pcm16-truncated") {
      pcm16 = truncated = true;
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
    } else if (option == "--align") {
      alignFrames = std::atol(value);
    } else if (option == "--reference-channels") {
      referenceChannels = std::atoi(value);
    } else if (option == "--tolerance") {
      tolerance = std::atof(value);
    } else if (option == "--order") {
      order = ChannelOrder(value);
    } else if (option == "--range") {
      const std::string range = value;
      const size_t colon = range.find(':');
      if (colon == std::string::npos) Fail("--range takes FIRST:END, not " + range);
      first = std::atol(range.substr(0, colon).c_str());
      if (colon + 1 < range.size()) end = std::atol(range.substr(colon + 1).c_str());
    } else {
      Fail("unknown option " + option);
    }
  }
  if (channels <= 0 || shift < 0) Fail("--channels N (N > 0) is required; --shift must not be negative");

  if (referenceChannels == 0) referenceChannels = channels;
  if (referenceChannels < channels) Fail("--reference-channels must not be below --channels");
  if (order.empty()) {
    for (int c = 0; c < channels; ++c) order.push_back(c);
  }
  if (order.size() != static_cast<size_t>(channels)) Fail("--order must name one channel per host channel");
  for (int c : order) {
    if (c < 0 || c >= referenceChannels) Fail("--order names a channel the reference does not have");
  }
  Stream reference = EndsWith(referencePath, ".f32") ? ReadRaw(referencePath, referenceChannels)
                                                    : ReadSoundFile(referencePath);
  if (reference.channels != referenceChannels) Fail("the reference has another channel count");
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
  if (alignFrames >= 0) {
    const size_t hostLead = FirstSoundingFrame(host, channels);
    const size_t referenceLead = FirstSoundingFrame(reference.samples, referenceChannels);
    host.erase(host.begin(), host.begin() + hostLead * channels);
    reference.samples.erase(reference.samples.begin(),
                            reference.samples.begin() + referenceLead * referenceChannels);
    const size_t common = std::min(host.size() / channels, reference.Frames());
    std::printf("aligned: the host's stream starts %ld frames after the reference's; %zu frames compared\n",
                static_cast<long>(hostLead) - static_cast<long>(referenceLead), common);
    if (common < static_cast<size_t>(alignFrames)) {
      Fail("only " + std::to_string(common) + " frames to compare, fewer than " + std::to_string(alignFrames));
    }
    host.resize(common * channels);
  }
  const size_t hostFrames = host.size() / channels;
  if (hostFrames == 0) Fail("host output is empty");
  if (expectedFrames >= 0 && hostFrames != static_cast<size_t>(expectedFrames)) {
    Fail("host output has " + std::to_string(hostFrames) + " frames, expected " +
         std::to_string(expectedFrames));
  }
  const size_t last = end < 0 ? hostFrames : static_cast<size_t>(end);
  if (first < 0 || static_cast<size_t>(first) >= last || last > hostFrames) {
    Fail("--range " + std::to_string(first) + ":" + std::to_string(last) + " is not within the " +
         std::to_string(hostFrames) + " host frames");
  }
  const size_t compared = last - first;
  if (compared + shift > reference.Frames()) {
    Fail("reference too short: " + std::to_string(reference.Frames()) + " frames for " +
         std::to_string(compared) + " host frames shifted by " + std::to_string(shift));
  }

  double worst = 0.0;
  float referencePeak = 0.0f;
  size_t worstFrame = 0;
  int worstChannel = 0;
  size_t different = 0;
  for (size_t f = 0; f < compared; ++f) {
    for (int c = 0; c < channels; ++c) {
      const float r = reference.samples[(f + shift) * referenceChannels + order[c]];
      referencePeak = std::fmax(referencePeak, std::fabs(r));
      const double expected = truncated ? TruncatedSample(r) : pcm16 ? ApplypluginSample(r) : r;
      const double got = host[(f + first) * channels + c];
      const double diff = std::isnan(got) ? INFINITY : std::fabs(got - expected);
      if (diff > tolerance) ++different;
      if (diff > worst) {
        worst = diff;
        worstFrame = f + first;
        worstChannel = c;
      }
    }
  }
  std::printf("%s: frames %zu to %zu x %d channels, shift %ld: max |difference| %.3g (frame %zu, "
              "channel %d), %zu samples beyond %.3g\n",
              hostPath.c_str(), static_cast<size_t>(first), last, channels, shift, worst, worstFrame,
              worstChannel, different, tolerance);
  if (referencePeak < 0.01f) Fail("the compared reference is silent; nothing was tested");
  return different == 0 ? 0 : 1;
}
