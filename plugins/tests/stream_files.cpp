// Stream file helpers of the plugin host tests; see stream_files.h.
#include "plugins/tests/stream_files.h"

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tamborix_plugin_tests {

// Ends the process with status 2 and never returns, so callers use their results after a check
// without a fallback path.
void Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(2);
}

namespace {

SNDFILE* Open(const std::string& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  // With no handle to ask, the null argument makes libsndfile report the error of the last failed
  // open.
  if (file == nullptr) Fail("cannot read " + path + ": " + sf_strerror(nullptr));
  return file;
}

}  // namespace

Stream ReadSoundFile(const std::string& path) {
  SF_INFO info;
  SNDFILE* file = Open(path, &info);
  Stream s;
  s.channels = info.channels;
  s.rate = info.samplerate;
  // Widened before multiplying, so the product is formed in size_t; 100 frames of 6 channels need
  // 600 floats.
  s.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  // The readf call counts frames, not single samples, so its result compares directly with
  // info.frames.
  const sf_count_t got = sf_readf_float(file, s.samples.data(), info.frames);
  sf_close(file);
  if (got != info.frames) Fail("short read from " + path);
  return s;
}

std::vector<int16_t> ReadSoundFile16(const std::string& path, int* channels) {
  SF_INFO info;
  SNDFILE* file = Open(path, &info);
  // Only the sample encoding is compared, not the container. Other encodings would be converted by
  // sf_readf_short and no longer be the stored values.
  if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) Fail(path + " is not 16-bit PCM");
  std::vector<int16_t> samples(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  if (got != info.frames) Fail("short read from " + path);
  *channels = info.channels;
  return samples;
}

Stream ReadRaw(const std::string& path, int channels) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail("cannot read " + path);
  Stream s;
  s.channels = channels;
  float value;
  while (file.read(reinterpret_cast<char*>(&value), sizeof value)) s.samples.push_back(value);
  // Drops an incomplete last frame: 14 floats at 6 channels become 12. The channel count must not
  // be zero.
  s.samples.resize(s.samples.size() - s.samples.size() % channels);
  return s;
}

void WriteRaw(const std::string& path, const std::vector<float>& samples) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  // A failed open also fails the write, so this check catches both.
  if (!file) Fail("cannot write " + path);
}

}  // namespace tamborix_plugin_tests
