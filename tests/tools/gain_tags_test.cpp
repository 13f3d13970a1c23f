// Loudness gain tags (ReplayGain, R128, iTunNORM) describe the audio before
// leveling: a leveled file leaves them out, with a note naming them, and
// keeps its other tags. Inputs tagged by ffmpeg, outputs read by ffprobe,
// through both the sound-file (TagLib) path and the container (FFmpeg) one.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

// Each case makes a three-second stereo tone with ffmpeg, tags it, levels it with the tool and
// then checks both the output's tags and the tool's error text. A GainCase row drives one such
// pass: its tagging goes into the ffmpeg command, and its named list is looked up in the error
// text. Tag text is compared in lower case throughout.
struct GainCase {
  const char* input;
  std::vector<std::string> tagging;  // ffmpeg's options for the input
  const char* output;
  std::vector<std::string> named;    // the tags the note names
};

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF,
// which a plain char above 127 can become.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

TEST(GainTags, LeftOutOfTheLeveledFileWithANote) {
  // MP4 rows need use_metadata_tags, or ffmpeg's muxer drops keys it does not know. The Matroska
  // input puts one tag on the file and one on its audio stream, so both levels are covered.
  const std::vector<GainCase> cases = {
      {"in.flac",
       {"-metadata", "REPLAYGAIN_TRACK_GAIN=-5.00 dB", "-metadata", "REPLAYGAIN_TRACK_PEAK=0.77",
        "-metadata", "REPLAYGAIN_ALBUM_GAIN=-4.00 dB", "-metadata", "REPLAYGAIN_ALBUM_PEAK=0.8"},
       "out.flac",
       {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
        "REPLAYGAIN_ALBUM_PEAK"}},
      {"in.flac", {"-metadata", "REPLAYGAIN_TRACK_GAIN=-3 dB"}, "out.mp3",
       {"REPLAYGAIN_TRACK_GAIN"}},
      {"in.opus",
       {"-c:a", "libopus", "-metadata", "R128_TRACK_GAIN=-1280", "-metadata",
        "R128_ALBUM_GAIN=-1000", "-metadata", "REPLAYGAIN_TRACK_GAIN=-5.00 dB"},
       "out.opus",
       {"R128_TRACK_GAIN", "R128_ALBUM_GAIN", "REPLAYGAIN_TRACK_GAIN"}},
      {"in.mp3", {"-metadata", "REPLAYGAIN_TRACK_GAIN=-5.00 dB"}, "out.mp3",
       {"REPLAYGAIN_TRACK_GAIN"}},
      {"in.m4a",
       {"-c:a", "aac", "-movflags", "use_metadata_tags", "-metadata", "iTunNORM= 00000100",
        "-metadata", "REPLAYGAIN_TRACK_GAIN=-5 dB"},
       "out.m4a",
       {"iTunNORM", "REPLAYGAIN_TRACK_GAIN"}},
      {"in.mkv",
       {"-c:a", "flac", "-metadata", "REPLAYGAIN_TRACK_GAIN=-5 dB", "-metadata:s:a:0",
        "R128_TRACK_GAIN=-100"},
       "out.mkv",
       {"REPLAYGAIN_TRACK_GAIN", "R128_TRACK_GAIN"}},
      {"in.flac", {"-metadata", "REPLAYGAIN_TRACK_GAIN=-5 dB"}, "out.mkv",
       {"REPLAYGAIN_TRACK_GAIN"}},
      {"in.m4a",
       {"-c:a", "aac", "-movflags", "use_metadata_tags", "-metadata", "iTunNORM= 00000100"},
       "out.flac",
       {"iTunNORM"}},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    // Rows reuse names such as in.flac and out.mp3, so each gets a fresh folder.
    TempDir dir;
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=3:sample_rate=48000",
                                     "-ac", "2", "-metadata", "title=kept title"};
    // ffmpeg applies options to the next file named, so the tagging must come after the input and
    // before the output name.
    make.insert(make.end(), c.tagging.begin(), c.tagging.end());
    make.push_back(c.input);
    ASSERT_EQ(RunProgram(make, dir.Path()).status, 0);
    const RunResult r = RunTool({"level", "--no-report", c.input, c.output}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tags = Lower(Shell(
        std::string("ffprobe -v error -show_entries format_tags:stream_tags -of compact ") +
            c.output, dir.Path()));
    // This also guards the absence checks below, which would pass on empty ffprobe output.
    EXPECT_NE(tags.find("kept title"), std::string::npos) << tags;
    // All three prefixes are checked in every case; "replaygain" alone covers the track and album
    // gains and peaks.
    for (const char* stale : {"replaygain", "r128_", "itunnorm"}) {
      EXPECT_EQ(tags.find(stale), std::string::npos) << tags;
    }
    EXPECT_NE(r.err.find("loudness gain tag"), std::string::npos) << r.err;
    for (const std::string& name : c.named) {
      EXPECT_NE(Lower(r.err).find(Lower(name)), std::string::npos) << name << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace cli_test
