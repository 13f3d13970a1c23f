// Small helpers of the plugin host tests: interleaved float streams read
// from sound files (through libsndfile) or raw float files, and written as
// raw little-endian 32-bit floats.
#ifndef TAMBORIX_PLUGINS_TESTS_STREAM_FILES_H
#define TAMBORIX_PLUGINS_TESTS_STREAM_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tamborix_plugin_tests {

struct Stream {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
  size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// A sound file in any format libsndfile reads, as floats (16-bit samples
// scaled by 1/32768, as libsndfile does for every host that uses it).
// Exits with a message on failure.
Stream ReadSoundFile(const std::string& path);
// A 16-bit sound file's samples as they are stored.
std::vector<int16_t> ReadSoundFile16(const std::string& path, int* channels);
// Raw 32-bit floats with a given channel count.
Stream ReadRaw(const std::string& path, int channels);
void WriteRaw(const std::string& path, const std::vector<float>& samples);

[[noreturn]] void Fail(const std::string& message);

}  // namespace tamborix_plugin_tests

#endif  // TAMBORIX_PLUGINS_TESTS_STREAM_FILES_H
