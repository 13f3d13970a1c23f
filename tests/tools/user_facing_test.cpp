// What a user meets first: measure's exit status and report for a file the
// meter cannot take, samples that are not finite given to the leveler as
// read, and the messages for inputs the tool cannot read.
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

// A 16 Hz file is a valid WAV the meter cannot take: measure counts it as
// a file that could not be measured (1, or 4 with requirements), whatever
// the other files are, and every report format names it.
TEST(UserFacing, AFileTheMeterRefusesIsOneThatCouldNotBeMeasured) {
  TempDir dir;
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "16", "-c", "1", "r16.wav", "synth", "4", "sine", "2"},
                       dir.Path()).status, 0);
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "talk.wav", "synth", "3", "pinknoise",
                        "vol", "0.1"}, dir.Path()).status, 0);
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "hot.wav", "synth", "3", "sine", "997",
                        "vol", "0.99"}, dir.Path()).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"r16.wav"}, 1},
      {{"r16.wav", "talk.wav"}, 1},
      {{"--preset", "podcast", "r16.wav"}, 4},
      {{"--preset", "podcast", "r16.wav", "talk.wav"}, 4},
      {{"--preset", "podcast", "r16.wav", "hot.wav"}, 4},
      {{"--preset", "podcast", "nope.wav", "r16.wav"}, 4},
  };
  for (const Case& c : cases) {
    for (const char* report : {"text", "csv", "json"}) {
      std::vector<std::string> args = {"measure", "--report", report};
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      const RunResult r = RunTool(args, dir.Path());
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.out.find("r16.wav"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("3364 Hz"), std::string::npos) << r.out;
    }
  }
  // The CSV's failed row has as many cells as its header, the error last.
  const RunResult csv = RunTool({"measure", "--report", "csv", "talk.wav", "r16.wav"}, dir.Path());
  const std::string header = csv.out.substr(0, csv.out.find('\n'));
  EXPECT_EQ(header.substr(header.rfind(',') + 1), "error");
  const size_t row = csv.out.find("\nr16.wav,");
  ASSERT_NE(row, std::string::npos) << csv.out;
  const std::string failed = csv.out.substr(row + 1, csv.out.find('\n', row + 1) - row - 1);
  int headerCells = 0, failedCells = 0;
  for (char ch : header) headerCells += ch == ',';
  bool quoted = false;
  for (char ch : failed) {
    if (ch == '"') quoted = !quoted;
    failedCells += ch == ',' && !quoted;
  }
  EXPECT_EQ(failedCells, headerCells) << csv.out;
}

// The tool's own words for what it cannot read: no library's prefix or full
// stop, and for a pipe what a pipe cannot carry (FLAC, a container).
TEST(UserFacing, InputsThatCannotBeReadAreSaidInTheToolsOwnWords) {
  TempDir dir;
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "talk.wav", "synth", "2", "pinknoise",
                        "vol", "0.1"}, dir.Path()).status, 0);
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", "talk.wav", "talk.flac"}, dir.Path()).status, 0);
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", "talk.wav", "-c:a", "flac", "film.mkv"},
                       dir.Path()).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string stdinFile;
    int status;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {{"level", "nope.wav", "x.wav"}, "", 1, {"cannot read nope.wav: there is no such file\n"}},
      {{"level", "", "x.wav"}, "", 1, {"its name is empty"}},
      {{"level", "-", "x.mkv"}, "film.mkv", 2, {"a container cannot be read from a pipe"}},
      {{"level", "-", "x.wav"}, "film.mkv", 1, {"a container", "cannot be read from a pipe"}},
      {{"level", "-", "x.wav"}, "talk.flac", 1, {"FLAC cannot be read from a pipe", "name the FLAC file"}},
      {{"level", "talk.wav", "y.xyz"}, "", 2, {".mkv", ".mp4", ".m4a", ".flac"}},
      {{"level", "film.mkv", "-"}, "", 2, {"OUTPUT - is not available"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " < " + c.stdinFile);
    RunResult r;
    if (c.stdinFile.empty()) {
      r = RunTool(c.args, dir.Path());
    } else {
      // Through a pipe: a file on standard input could be sought in.
      std::string command = "cat " + c.stdinFile + " | '" TAMBORIX_BINARY "'";
      for (const std::string& a : c.args) command += " '" + a + "'";
      r.err = Shell(command + " 2>&1 >/dev/null", dir.Path(), &r.status);
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    for (const char* never : {"System error", "Error :", ".\n", "  "}) {
      EXPECT_EQ(r.err.find(never), std::string::npos) << r.err;
    }
  }
}

// The tool hands the tech the samples as read: an infinity is leveled as the
// tech takes it, as 0.0 (as the Python module levels an array), not as full
// scale; the meter counts it. Through libsndfile (WAV) and FFmpeg (MKV).
TEST(UserFacing, InfiniteSamplesAreLeveledAsTheTechTakesThem) {
  TempDir dir;
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                        "sine.wav", "synth", "2", "sine", "440", "vol", "0.3"}, dir.Path()).status, 0);
  const Sound sine = ReadSound(dir / "sine.wav");
  ASSERT_EQ(sine.channels, 2);
  const int64_t at[] = {1000, 1001, 30000, 50001, 70000, 90001};
  const auto with = [&](const std::string& name, float a, float b) {
    Sound s = sine;
    for (size_t i = 0; i < 6; ++i) s.samples[at[i]] = i % 2 ? b : a;
    WriteSound(dir / name, s);
  };
  const float inf = std::numeric_limits<float>::infinity();
  with("inf.wav", inf, -inf);
  with("zero.wav", 0.0f, 0.0f);
  with("one.wav", 1.0f, -1.0f);
  for (const char* name : {"inf", "zero", "one"}) {
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", std::string(name) + ".wav", "-c:a",
                          "pcm_f32le", std::string(name) + ".mkv"}, dir.Path()).status, 0);
  }
  for (const char* type : {".wav", ".mkv"}) {
    SCOPED_TRACE(type);
    std::vector<std::vector<float>> leveled;
    for (const char* name : {"inf", "zero", "one"}) {
      const std::string in = std::string(name) + type;
      const RunResult r = RunTool({"level", "--report", "json", in, "out-" + in}, dir.Path());
      ASSERT_EQ(r.status, 0) << r.err;
      if (std::string(name) == "inf") {
        EXPECT_EQ(JsonNumber(r.out, "non_finite_samples"), 6) << r.out;
        EXPECT_NE(r.err.find("the leveler took them as 0"), std::string::npos) << r.err;
      }
      const std::string decoded = "out-" + in + ".f32";
      ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", "out-" + in, "-f", "f32le", decoded},
                           dir.Path()).status, 0);
      const std::string bytes = ReadText(dir / decoded);
      std::vector<float> samples(bytes.size() / sizeof(float));
      std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
      for (float v : samples) ASSERT_TRUE(std::isfinite(v));
      leveled.push_back(samples);
    }
    EXPECT_TRUE(leveled[0] == leveled[1]) << "an infinity is leveled as 0.0";
    EXPECT_FALSE(leveled[0] == leveled[2]) << "not as full scale";
  }
}

}  // namespace
}  // namespace cli_test
