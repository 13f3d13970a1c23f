// The meter beside a second 10 Hz range: ffmpeg's ebur128 filter, which
// reads short-term loudness every 100 ms (Tech 3342's rate) but bins its
// values by 0.1 LU and prints one decimal, so that its figures are within
// 0.2 LU of an exact range. Mono, stereo and 5.1 (where ffmpeg weighs the
// channels by the same rule; for 7.1 it weighs the back pair otherwise).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loudness/meter/meter.h"
#include "loudness/tests/signals.h"

namespace tamborix::meter {
namespace {

using meter_test::Material;

struct FfmpegReading {
  double integrated = NAN, range = NAN;
};

// ffmpeg's summary lines "    I:         -23.0 LUFS" and "    LRA:         5.3 LU".
FfmpegReading Ffmpeg(const std::string& path) {
  const std::string command = "ffmpeg -nostdin -nostats -hide_banner -i '" + path +
                              "' -af ebur128 -f null - 2>&1";
  FILE* p = popen(command.c_str(), "r");
  FfmpegReading r;
  if (p == nullptr) return r;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    double v;
    if (std::sscanf(line, " I: %lf LUFS", &v) == 1) r.integrated = v;
    if (std::sscanf(line, " LRA: %lf LU", &v) == 1) r.range = v;
  }
  pclose(p);
  return r;
}

void WriteWav(const std::string& path, const std::vector<float>& x, int channels, uint32_t rate) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = static_cast<int>(rate);
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size() / channels));
  sf_close(f);
}

TEST(Agreement, RangeBesideFfmpegs) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is missing";
  char dir[] = "/tmp/tamborix-meter-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/programme.wav";
  struct Case {
    Material kind;
    int channels;
    uint32_t rate;
  };
  const std::vector<Case> cases = {
      {Material::kSpeech, 1, 32000}, {Material::kNoise, 1, 44100}, {Material::kMusic, 2, 44100},
      {Material::kSpeech, 2, 48000}, {Material::kNoise, 2, 48000}, {Material::kMusic, 6, 48000},
      {Material::kSpeech, 6, 96000},
  };
  double worstRange = 0, worstI = 0;
  uint32_t seed = 11;
  for (const Case& c : cases) {
    const std::vector<float> x = meter_test::Programme(c.kind, c.channels, c.rate, 40, seed++);
    WriteWav(path, x, c.channels, c.rate);
    Meter m;
    ASSERT_EQ(m.Open(c.channels, c.rate), MeterError::kNone);
    m.Add(x.data(), static_cast<int64_t>(x.size()) / c.channels);
    MeterReading r;
    ASSERT_EQ(m.Read(&r), MeterError::kNone);
    const FfmpegReading f = Ffmpeg(path);
    const std::string name = meter_test::MaterialName(c.kind) + ", " + std::to_string(c.channels) +
                             " channels, " + std::to_string(c.rate) + " Hz";
    EXPECT_NEAR(r.range, f.range, 0.2) << name;
    EXPECT_NEAR(r.integrated, f.integrated, 0.1) << name;
    worstRange = std::max(worstRange, std::fabs(r.range - f.range));
    worstI = std::max(worstI, std::fabs(r.integrated - f.integrated));
  }
  std::printf("largest differences from ffmpeg's ebur128: range %.2f LU, integrated %.2f LU\n",
              worstRange, worstI);
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace tamborix::meter
