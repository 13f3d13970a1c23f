// What a user meets first: measure's exit status and report for a file the
// meter cannot take, samples that are not finite given to the leveler as
// read, and the messages for inputs the tool cannot read.
#include <sndfile.h>

#include <cmath>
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

}  // namespace
}  // namespace cli_test
