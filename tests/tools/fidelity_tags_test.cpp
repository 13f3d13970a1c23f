// tamborix level keeps the user's file whole (tests/tools/fidelity_*_test.cpp,
// one suite each): the tags, pictures, bext and cue chunks kept, and what cannot be kept
// named.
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

TEST(FidelityTags, TheInputsTagsPicturesBextAndCuesAreKeptAndWhatCannotBeIsNamed) {
  TempDir dir;
  ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 16 tone.wav synth 2 sine 440 vol 0.3 && "
                  "ffmpeg -v error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 cover.png && "
                  "ffmpeg -v error -y -i tone.wav -i cover.png -map 0 -map 1 -c:a flac -c:v copy "
                  "-disposition:v attached_pic -metadata title='A title' -metadata artist=Someone "
                  "-metadata album='An album' -metadata MOOD=calm tagged.flac && "
                  "ffmpeg -v error -y -i tone.wav -c:a libvorbis -metadata title='A title' "
                  "-metadata MOOD=calm tagged.ogg && "
                  "ffmpeg -v error -y -i tone.wav -c:a pcm_s16le -write_bext 1 -metadata "
                  "title='A title' -metadata artist=Someone -metadata description='A bext "
                  "description' -metadata originator=Tamborix tagged.wav && echo made",
                  dir.Path()),
            "made\n");
  // Cue points, as libsndfile writes them.
  {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open((dir / "cues.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    SF_CUES_VAR(2) cues{};
    cues.cue_count = 2;
    cues.cue_points[0].indx = 1;
    cues.cue_points[0].sample_offset = 4800;
    cues.cue_points[1].indx = 2;
    cues.cue_points[1].sample_offset = 9600;
    for (auto& p : cues.cue_points) {
      p.position = p.sample_offset;
      std::memcpy(&p.fcc_chunk, "data", 4);
    }
    ASSERT_EQ(sf_command(f, SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);
    const Sound s = Noise(2, 48000, 48000, 0.1f);
    sf_writef_float(f, s.samples.data(), s.Frames());
    sf_close(f);
  }
  // ffprobe shows an Ogg file's comments as the stream's tags.
  const auto tag = [&](const std::string& file, const std::string& key) {
    const bool ogg = file.size() > 4 && file.substr(file.size() - 4) == ".ogg";
    return Probe(dir.Path(), file, (ogg ? "stream_tags=" : "format_tags=") + key);
  };
  struct Case {
    const char* input;
    const char* output;
    std::vector<std::pair<std::string, std::string>> tags;  // as ffprobe reads them back
    bool picture;             // an attached picture stream in the output
    std::vector<std::string> named;  // on stderr as not kept
  };
  const Case cases[] = {
      {"tagged.flac", "out.flac",
       {{"title", "A title"}, {"artist", "Someone"}, {"album", "An album"}, {"MOOD", "calm"}}, true, {}},
      {"tagged.flac", "out.ogg", {{"TITLE", "A title"}, {"MOOD", "calm"}}, false, {}},
      {"tagged.ogg", "out.flac", {{"TITLE", "A title"}, {"MOOD", "calm"}}, false, {}},
      // MOOD and the picture go into the WAV's ID3v2 chunk (ffprobe shows
      // the picture of one).
      {"tagged.flac", "out.wav", {{"title", "A title"}, {"artist", "Someone"}, {"album", "An album"}},
       true, {}},
      {"tagged.wav", "out.wav",
       // ffprobe's names for the bext description and originator
       {{"title", "A title"}, {"artist", "Someone"}, {"comment", "A bext description"},
        {"encoded_by", "Tamborix"}}, false, {}},
      {"tagged.wav", "out.flac", {{"title", "A title"}}, false, {"bext"}},
      {"tagged.wav", "out.rf64", {{"title", "A title"}, {"comment", "A bext description"}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    const RunResult r = RunTool({"level", "--no-report", c.input, c.output}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [key, value] : c.tags) EXPECT_EQ(tag(c.output, key), value) << key;
    if (c.picture) {
      EXPECT_EQ(Shell("ffprobe -v error -select_streams v -show_entries stream=codec_name -of "
                      "csv=p=0 " + std::string(c.output), dir.Path()),
                "png\n");
    }
    for (const std::string& n : c.named) EXPECT_NE(r.err.find(n), std::string::npos) << r.err;
    if (c.named.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  // Cue points stay in a WAV and are named where they cannot go.
  RunResult r = RunTool({"level", "--no-report", "cues.wav", "cues-out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  SNDFILE* f = sf_open((dir / "cues-out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  SF_CUES_VAR(4) back{};
  ASSERT_EQ(sf_command(f, SFC_GET_CUE, &back, sizeof back), SF_TRUE);
  sf_close(f);
  ASSERT_EQ(back.cue_count, 2u);
  EXPECT_EQ(back.cue_points[0].sample_offset, 4800u);
  EXPECT_EQ(back.cue_points[1].sample_offset, 9600u);
  for (const char* output : {"cues-out.flac", "cues-out.rf64"}) {
    SCOPED_TRACE(output);
    r = RunTool({"level", "--no-report", "cues.wav", output}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("2 cue points"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace cli_test
