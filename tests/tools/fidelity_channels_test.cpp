// tamborix level keeps the user's file whole (tests/tools/fidelity_*_test.cpp,
// one suite each): every channel in its place by speaker, FLAC's and Ogg's own orders, a
// speaker the leveler has no place for refused, mono as the front pair.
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

// The LFE is delayed and passed through unleveled, every other speaker is
// leveled (a quiet signal is raised): a channel placed by speaker shows it.
// Today's order would put a quad file's back pair on the centre and the
// LFE, and a 2.1 file's LFE on the centre.
TEST(FidelityChannels, EachChannelIsLeveledAtItsSpeakersPlaceAndTheMapIsWrittenBack) {
  struct Case {
    const char* layout;  // ffmpeg's name for it
    std::vector<int> map;
    const char* output;
  };
  const Case cases[] = {
      {"quad", {kFL, kFR, kBL, kBR}, "out.wav"},
      {"2.1", {kFL, kFR, kLFE}, "out.wav"},
      {"5.1", {kFL, kFR, kFC, kLFE, kBL, kBR}, "out.wav"},
      {"5.1(side)", {kFL, kFR, kFC, kLFE, kSL, kSR}, "out.wav"},
      {"7.1", {kFL, kFR, kFC, kLFE, kBL, kBR, kSL, kSR}, "out.wav"},
      {"quad", {kFL, kFR, kBL, kBR}, "out.caf"},
      {"quad", {kFL, kFR, kBL, kBR}, "out.aiff"},
      // FLAC has no map: its own order for four channels is quad. W64 gets
      // an extensible format chunk through the tool's header interface.
      {"quad", {kFL, kFR, kBL, kBR}, "out.flac"},
      {"quad", {kFL, kFR, kBL, kBR}, "out.w64"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " -> " + c.output);
    // Quiet noise, independent in every channel.
    std::string noise;
    for (size_t k = 0; k < c.map.size(); ++k) {
      noise += (k ? "|" : "") + std::string("0.02*(random(") + std::to_string(k) + ")*2-1)";
    }
    const std::string made = Shell("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + noise + ":c=" +
                                       c.layout + ":s=48000:d=3' -c:a pcm_s24le in.wav && echo made",
                                   dir.Path());
    ASSERT_EQ(made, "made\n");
    ASSERT_EQ(ReadMap(dir / "in.wav"), c.map);
    const RunResult r = RunTool({"level", "--no-report", "in.wav", c.output}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string output = c.output;
    if (output != "out.w64") {
      EXPECT_EQ(r.err, "");  // W64 keeps no ENCODER tag
    }
    EXPECT_EQ(r.err.find("channel map"), std::string::npos) << r.err;
    const Sound in = ReadSound(dir / "in.wav");
    const Sound out = ReadSound(dir / c.output);
    ASSERT_EQ(out.channels, in.channels);
    ASSERT_EQ(out.Frames(), in.Frames());
    for (int k = 0; k < in.channels; ++k) {
      double inEnergy = 0, outEnergy = 0;
      bool same = true;
      for (int64_t t = 0; t < in.Frames(); ++t) {
        inEnergy += in.At(t, k) * in.At(t, k);
        outEnergy += out.At(t, k) * out.At(t, k);
        same &= in.At(t, k) == out.At(t, k);
      }
      SCOPED_TRACE("channel " + std::to_string(k + 1));
      if (c.map[k] == kLFE) {
        EXPECT_TRUE(same);
      } else {
        EXPECT_GT(outEnergy, 2 * inEnergy);  // raised by more than 3 dB
      }
    }
    // An AIFF's layout of three channels or more is a bitmap, which
    // libsndfile does not read; ffprobe does.
    if (output != "out.flac" && output != "out.aiff") {
      EXPECT_EQ(ReadMap(dir / c.output), c.map);
    }
    if (output == "out.wav" || output == "out.aiff" || output == "out.w64") {
      EXPECT_EQ(Probe(dir.Path(), output, "stream=channel_layout"), c.layout);
    }
  }
}

// The frequency of a sine in one channel, from its zero crossings.
double Frequency(const Sound& s, int channel) {
  int64_t crossings = 0;
  for (int64_t t = 1; t < s.Frames(); ++t) {
    crossings += (s.At(t - 1, channel) < 0) != (s.At(t, channel) < 0);
  }
  return crossings / 2.0 * s.rate / s.Frames();
}

// FLAC and Ogg have no header field for a channel map: their readers take
// each channel count in the format's own order (Vorbis and Opus: FL FC FR
// ...; FLAC's four channels: quad), and a FLAC or Ogg file with other
// speakers names them in its WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag. A sine
// of its own frequency in each channel shows where it went, through
// ffmpeg's reading and writing of those formats (ffmpeg calls FLAC's six
// channels 5.1(side)).
TEST(FidelityChannels, FlacAndOggChannelsAreReadAndWrittenInTheirFormatsOwnOrder) {
  TempDir dir;
  struct Layout {
    const char* name;
    int channels;
  };
  for (const Layout& layout : {Layout{"5.1", 6}, Layout{"quad", 4}, Layout{"7.0", 7}}) {
    // The LFE (the fourth channel of 5.1) low, as the encoders band-limit it.
    std::string sines;
    for (int k = 0; k < layout.channels; ++k) {
      const int hz = layout.channels == 6 && k == 3 ? 60 : 200 + 100 * k;
      sines += (k ? "|" : "") + std::string("0.3*sin(2*PI*") + std::to_string(hz) + "*t)";
    }
    ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + sines + ":c=" + layout.name +
                        ":s=48000:d=1' -c:a pcm_s16le in.wav && echo made",
                    dir.Path()),
              "made\n");
    for (const char* type : {"flac", "ogg", "opus"}) {
      if (layout.channels == 7 && std::string(type) != "flac") continue;
      SCOPED_TRACE(std::string(layout.name) + " " + type);
      // Ours written, ffmpeg's reading.
      const std::string ours = std::string("ours.") + type;
      RunResult r = RunTool({"level", "--off", "--no-report", "in.wav", ours}, dir.Path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      ASSERT_EQ(Shell("ffmpeg -v error -y -i " + ours + " -c:a pcm_s16le back.wav && echo made",
                      dir.Path()),
                "made\n");
      // ffmpeg's written, ours reading.
      const std::string theirs = std::string("theirs.") + type;
      ASSERT_EQ(Shell("ffmpeg -v error -y -i in.wav " + theirs + " && echo made", dir.Path()),
                "made\n");
      r = RunTool({"level", "--off", "--no-report", theirs, "read.wav"}, dir.Path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Probe(dir.Path(), "read.wav", "stream=channel_layout"), layout.name);
      const Sound in = ReadSound(dir / "in.wav");
      const Sound back = ReadSound(dir / "back.wav");
      const Sound read = ReadSound(dir / "read.wav");
      ASSERT_EQ(back.channels, layout.channels);
      ASSERT_EQ(read.channels, layout.channels);
      for (int k = 0; k < layout.channels; ++k) {
        EXPECT_NEAR(Frequency(back, k), Frequency(in, k), 5) << "channel " << k + 1;
        EXPECT_NEAR(Frequency(read, k), Frequency(in, k), 5) << "channel " << k + 1;
      }
    }
  }
}

TEST(FidelityChannels, ASpeakerTheLevelerHasNoPlaceForIsRefusedByNameBeforeAnythingIsWritten) {
  struct Case {
    const char* layout;
    const char* named;
  };
  const Case cases[] = {
      {"6.1", "back centre"},
      {"hexagonal", "back centre"},
      {"7.1(wide)", "front left of centre"},
      {"", "top front left"},  // 5.1.2, written by libsndfile
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    if (*c.layout != '\0') {
      ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=0.5:a=0.1,aformat=channel_layouts=" +
                          std::string(c.layout) + "' -c:a pcm_s16le in.wav && echo made",
                      dir.Path()),
                "made\n");
    } else {
      const Sound s = Noise(8, 48000, 4800, 0.1f);
      WriteWithMap(dir / "in.wav", s, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16,
                   {kFL, kFR, kFC, kLFE, kBL, kBR, SF_CHANNEL_MAP_TOP_FRONT_LEFT,
                    SF_CHANNEL_MAP_TOP_FRONT_RIGHT});
    }
    const RunResult r = RunTool({"level", "in.wav", "out.wav"}, dir.Path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.wav"});
  }
}

// A mask of 0, or one naming fewer speakers than the file has channels,
// says nothing usable: the channels keep the file order, with a warning.
TEST(FidelityChannels, AMapOfNoneOrTooFewSpeakersKeepsTheFileOrderWithAWarning) {
  TempDir dir;
  const Sound s = Noise(4, 48000, 24000, 0.05f);
  WriteSound(dir / "plain.wav", s, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  RunResult r = RunTool({"level", "--no-report", "plain.wav", "plain-out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Sound expected = ReadSound(dir / "plain-out.wav");
  struct Case {
    uint32_t mask;
    const char* warning;
  };
  for (const Case& c : {Case{0x0, "mask is 0"}, Case{0x7, "names 3 speakers for 4 channels"}}) {
    SCOPED_TRACE(c.warning);
    WriteWithMap(dir / "in.wav", s, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, {kFL, kFR, kBL, kBR});
    // The mask sits 20 bytes into the extensible format chunk's body.
    std::string bytes = ReadText(dir / "in.wav");
    const size_t mask = bytes.find("fmt ") + 8 + 20;
    for (int i = 0; i < 4; ++i) bytes[mask + i] = static_cast<char>(c.mask >> (8 * i));
    WriteText(dir / "in.wav", bytes);
    r = RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("file order"), std::string::npos) << r.err;
    EXPECT_EQ(ReadSound(dir / "out.wav").samples, expected.samples);
  }
}

// The mono mapping chosen by measurement (docs/file-fidelity.md): the
// program in both channels of the front pair, written back from the left.
TEST(FidelityChannels, AMonoFileIsLeveledAsTheFrontPairWithItsProgramInBoth) {
  TempDir dir;
  Sound mono = Noise(1, 48000, 96000, 0.02f);
  for (int64_t t = 30000; t < 60000; ++t) mono.samples[t] *= 10.0f;
  WriteSound(dir / "mono.wav", mono);
  Sound pair{2, 48000, 0, {}};
  for (float v : mono.samples) pair.samples.insert(pair.samples.end(), {v, v});
  WriteSound(dir / "pair.wav", pair);
  ASSERT_EQ(RunTool({"level", "--no-report", "mono.wav", "mono-out.wav"}, dir.Path()).status, 0);
  ASSERT_EQ(RunTool({"level", "--no-report", "pair.wav", "pair-out.wav"}, dir.Path()).status, 0);
  const Sound m = ReadSound(dir / "mono-out.wav");
  const Sound p = ReadSound(dir / "pair-out.wav");
  ASSERT_EQ(m.channels, 1);
  ASSERT_EQ(m.Frames(), p.Frames());
  for (int64_t t = 0; t < m.Frames(); ++t) ASSERT_EQ(m.samples[t], p.At(t, 0)) << t;
}

}  // namespace
}  // namespace cli_test
