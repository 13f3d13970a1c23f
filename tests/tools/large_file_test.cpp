// A WAV whose sound passes 4 GiB: a real one, mostly silence, made by sox in
// a temporary folder and removed after. The RIFF sizes would wrap around;
// the tool writes RF64 instead, which libsndfile and ffprobe read whole.
// Slow (it writes over 4 GiB): its own CTest test, labelled "large".
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 8;
// 8 channels of doubles: 64 bytes a frame, 4 GiB in 1398 s.
constexpr int64_t kSeconds = 1400;
constexpr int64_t kFrames = kSeconds * kRate;
constexpr double kFourGiB = 4294967296.0;

// `frames` frames of a file from frame `at`.
std::vector<float> ReadAt(const std::string& path, int64_t at, int64_t frames, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
  if (f == nullptr) return {};
  std::vector<float> v(static_cast<size_t>(frames * info->channels));
  sf_seek(f, at, SEEK_SET);
  v.resize(static_cast<size_t>(sf_readf_float(f, v.data(), frames) * info->channels));
  sf_close(f);
  return v;
}

TEST(LargeFile, AWavPastFourGibIsWrittenAsRf64AndReadWhole) {
  TempDir dir;
  ASSERT_EQ(Shell("sox -n -r 48000 -c 8 -b 16 in.flac synth 10 sine 1000 vol 0.3 pad 0 " +
                      std::to_string(kSeconds - 10) + " && echo made",
                  dir.Path()),
            "made\n");
  const RunResult r =
      RunTool({"level", "--off", "--no-report", "--format", "double", "in.flac", "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;

  SF_INFO info{};
  const std::vector<float> head = ReadAt(dir / "out.wav", 0, kRate, &info);
  EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_DOUBLE);
  EXPECT_EQ(info.channels, kChannels);
  EXPECT_EQ(info.frames, kFrames);
  EXPECT_GT(static_cast<double>(info.frames) * kChannels * 8, kFourGiB);
  SF_INFO inInfo{};
  EXPECT_EQ(head, ReadAt(dir / "in.flac", 0, kRate, &inInfo));
  // The last second, past the 4 GiB a RIFF size can count.
  EXPECT_EQ(ReadAt(dir / "out.wav", kFrames - kRate, kRate, &info),
            ReadAt(dir / "in.flac", kFrames - kRate, kRate, &inInfo));
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 out.wav", dir.Path()),
            std::to_string(kFrames) + "\n");
}

}  // namespace
}  // namespace cli_test
