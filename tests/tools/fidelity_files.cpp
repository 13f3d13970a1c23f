/*
 * Asks ffprobe for one property of a file's first audio stream, and uses libsndfile to write a
 * sound with a channel map, read a map back and load samples as shorts. The calls share nothing
 * but the files on disk.
 */
#include "fidelity_files.h"

#include <gtest/gtest.h>

namespace cli_test {

std::string Probe(const std::string& dir, const std::string& file, const std::string& entry) {
  // Without wrappers and key only the value is printed, so callers can compare it or pass it to
  // std::stod.
  std::string v = Shell("ffprobe -v error -select_streams a:0 -show_entries " + entry +
                            " -of default=noprint_wrappers=1:nokey=1 '" + file + "'",
                        dir);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

void WriteWithMap(const std::string& path, const Sound& s, int format, const std::vector<int>& map) {
  SF_INFO info{};
  info.channels = s.channels;
  info.samplerate = s.rate;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // sf_command takes a non-const pointer, hence the copy.
  std::vector<int> m = map;
  ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, m.data(), static_cast<int>(m.size() * sizeof(int))),
            SF_TRUE);
  EXPECT_EQ(sf_writef_float(f, s.samples.data(), s.Frames()), s.Frames());
  sf_close(f);
}

std::vector<int> ReadMap(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  // libsndfile wants room for exactly one int per channel.
  std::vector<int> map(static_cast<size_t>(info.channels));
  if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) !=
      SF_TRUE) {
    map.clear();
  }
  sf_close(f);
  return map;
}

std::vector<short> ReadShorts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<short> v(static_cast<size_t>(info.frames * info.channels));
  // Counts items, not frames: 48000 stereo frames give 96000. A short read shrinks the vector.
  v.resize(static_cast<size_t>(sf_read_short(f, v.data(), static_cast<sf_count_t>(v.size()))));
  sf_close(f);
  return v;
}

}  // namespace cli_test
