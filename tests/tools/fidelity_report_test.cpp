// tamborix level keeps the user's file whole (tests/tools/fidelity_*_test.cpp,
// one suite each): the report is about the file as written, channels weighted by their
// speakers, infinite peaks, a truncated input, a rate not measured.
// Files come from sox, ffmpeg and libsndfile; expectations from those
// programs, ffprobe and Python's json module.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "fidelity_files.h"

namespace cli_test {
namespace {

// ffmpeg's ebur128 filter's summary of a file: integrated, sample peak,
// true peak.
std::array<double, 3> FfmpegLoudness(const std::string& dir, const std::string& file) {
  const std::string s = Shell("ffmpeg -nostats -hide_banner -i " + file +
                                  " -af ebur128=peak=sample+true -f null - 2>&1 | sed -n "
                                  "'/Summary/,$p'",
                              dir);
  std::array<double, 3> v{NAN, NAN, NAN};
  const size_t i = s.find("I:");
  const size_t p = s.find("Peak:");
  const size_t t = s.find("Peak:", p + 1);
  if (i != std::string::npos) v[0] = std::stod(s.substr(i + 2));
  if (p != std::string::npos) v[1] = std::stod(s.substr(p + 5));
  if (t != std::string::npos) v[2] = std::stod(s.substr(t + 5));
  return v;
}

// A clipped 16-bit output is reported as the file holds it, not as the
// floats before clipping.
TEST(FidelityReport, TheOutputIsMeasuredAsWrittenAfterQuantisationAndClipping) {
  TempDir dir;
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 in.flac synth 4 sine 1000 vol 0.9 && echo made",
                  dir.Path()),
            "made\n");
  const RunResult r =
      RunTool({"level", "--output-gain", "12", "--report", "json", "in.flac", "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t output = r.out.find("\"output\"");
  const std::array<double, 3> ffmpeg = FfmpegLoudness(dir.Path(), "out.wav");
  EXPECT_NEAR(JsonNumber(r.out, "integrated_lufs", output), ffmpeg[0], 0.1) << r.out;
  EXPECT_NEAR(JsonNumber(r.out, "sample_peak_dbfs", output), ffmpeg[1], 0.1) << r.out;
  EXPECT_NEAR(JsonNumber(r.out, "true_peak_dbtp", output), ffmpeg[2], 0.1) << r.out;
  EXPECT_LE(JsonNumber(r.out, "sample_peak_dbfs", output), 0.0);
}

// The loudness of a file with a channel map weights each channel by its
// speaker (the LFE not counted), as ffmpeg's ebur128 filter does; the file
// order would count a 2.1 file's LFE as the centre.
TEST(FidelityReport, ChannelsAreWeightedByTheSpeakersTheMapNames) {
  TempDir dir;
  struct Layout {
    const char* name;
    int channels;
  };
  for (const Layout& l : {Layout{"2.1", 3}, Layout{"quad", 4}, Layout{"5.1(side)", 6}}) {
    SCOPED_TRACE(l.name);
    std::string noise;
    for (int k = 0; k < l.channels; ++k) {
      noise += (k ? "|" : "") + std::string("0.1*(random(") + std::to_string(k) + ")*2-1)";
    }
    ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + noise + ":c=" + l.name +
                        ":s=48000:d=5' -c:a pcm_s16le in.wav && echo made",
                    dir.Path()),
              "made\n");
    const RunResult r = RunTool({"measure", "--report", "json", "in.wav"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(JsonNumber(r.out, "integrated_lufs"), FfmpegLoudness(dir.Path(), "in.wav")[0], 0.1);
  }
}

// Samples that are not finite are counted and named on stderr and measured
// as the leveler takes them (NaN 0, infinities full scale): one NaN in the
// first 400 ms no longer makes the whole file read as silence.
TEST(FidelityReport, NonFiniteSamplesAreCountedNamedAndMeasuredAsTheLevelerTakesThem) {
  TempDir dir;
  Sound s = Noise(2, 48000, 48000, 0.2f);
  Sound bounded = s;
  s.samples[1000 * 2 + 1] = INFINITY;
  s.samples[2000 * 2] = NAN;
  s.samples[3000 * 2] = -INFINITY;
  bounded.samples[1000 * 2 + 1] = 1.0f;
  bounded.samples[2000 * 2] = 0.0f;
  bounded.samples[3000 * 2] = -1.0f;
  WriteSound(dir / "in.wav", s);
  WriteSound(dir / "bounded.wav", bounded);
  RunResult r = RunTool({"measure", "--report", "json", "in.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("3 samples of in.wav were not finite (the first at frame 1000, channel 2)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(JsonNumber(r.out, "non_finite_samples"), 3);
  const std::array<double, 3> ffmpeg = FfmpegLoudness(dir.Path(), "bounded.wav");
  EXPECT_NEAR(JsonNumber(r.out, "integrated_lufs"), ffmpeg[0], 0.1) << r.out;
  EXPECT_EQ(JsonNumber(r.out, "sample_peak_dbfs"), 0.0) << r.out;
  r = RunTool({"level", "--report", "json", "in.wav", "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("3 samples"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frame 1000, channel 2"), std::string::npos) << r.err;
  EXPECT_NEAR(JsonNumber(r.out, "integrated_lufs"), ffmpeg[0], 0.1) << r.out;
  const Sound out = ReadSound(dir / "out.wav");
  for (float v : out.samples) ASSERT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(JsonNumber(r.out, "sample_peak_dbfs", r.out.find("\"output\""))));
}

// libsndfile takes a WAV whose data chunk is cut short at what is there;
// the tool levels that and says the file is short.
TEST(FidelityReport, ATruncatedInputIsLeveledAsFarAsItGoesWithAWarning) {
  TempDir dir;
  ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 16 full.wav synth 2 whitenoise vol 0.2 && "
                  "head -c 200000 full.wav > cut.wav && echo made", dir.Path()),
            "made\n");
  const RunResult r = RunTool({"level", "--no-report", "cut.wav", "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
  EXPECT_EQ(ReadSound(dir / "out.wav").Frames(), (200000 - 44) / 4);
}

// With cores to spare the input's and the output's meters run on threads of
// their own beside the leveling; on one core in line: the same report.
TEST(FidelityReport, MetersOnThreadsReportWhatTheyReportInLine) {
  TempDir threadedDir, inLineDir;
  const Sound in = Noise(6, 48000, 48000 * 12, 0.1f);
  WriteSound(threadedDir / "in.wav", in);
  WriteSound(inLineDir / "in.wav", in);
  const std::vector<std::string> args = {"level", "--report", "json", "--plot", "p.svg",
                                         "in.wav", "out.wav"};
  const RunResult threaded = RunTool(args, threadedDir.Path());
  ASSERT_EQ(threaded.status, 0) << threaded.err;
  RunOptions oneCore;
  oneCore.oneCore = true;
  const RunResult inLine = RunTool(args, inLineDir.Path(), oneCore);
  ASSERT_EQ(inLine.status, 0) << inLine.err;
  EXPECT_EQ(inLine.out, threaded.out);
  EXPECT_TRUE(ReadText(inLineDir / "p.svg") == ReadText(threadedDir / "p.svg"));
}

// Below 3364 Hz the K-weighting cannot be made (its shelf lies above half
// the rate): `level` refuses such a file as a usage error, with the lowest
// rate named, before anything is written; `measure` reports it as a file it
// could not measure. 100, 1000 and 2000 Hz once read
// +inf LUFS and 16 Hz +1.4 LUFS.
TEST(FidelityReport, ARateTheMeterCannotTakeIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  for (int rate : {10, 16, 100, 1000, 2000, 3363}) {
    SCOPED_TRACE(rate);
    WriteSound(dir / "slow.wav", Noise(2, rate, rate * 2, 0.2f));
    const std::string named = std::to_string(rate) + " Hz";
    const RunResult r = RunTool({"measure", "slow.wav"}, dir.Path());
    EXPECT_EQ(r.status, 1);  // a file that could not be measured
    EXPECT_NE(r.err.find("slow.wav"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3364 Hz"), std::string::npos) << r.err;
    const RunResult level = RunTool({"level", "slow.wav", "out.wav"}, dir.Path());
    EXPECT_EQ(level.status, 2);
    EXPECT_NE(level.err.find(named), std::string::npos) << level.err;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"slow.wav"});
  }
  WriteSound(dir / "lowest.wav", Noise(2, 3364, 3364 * 2, 0.2f));
  EXPECT_EQ(RunTool({"measure", "lowest.wav"}, dir.Path()).status, 0);
}

}  // namespace
}  // namespace cli_test
