// tamborix level keeps each channel at its speaker in every output format
// (tests/tools/fidelity_*_test.cpp, one suite each): a tone in one channel
// of a layout made by ffmpeg is, in the output, in the channel ffmpeg names
// after the same speaker, and in the channel the tool's own reading of that
// output names so. Where a format's readers cannot tell a speaker apart
// (Vorbis' and Opus' six channels have a back pair and no side pair) the
// expectation is the format's order, and the tool says so.
#include <sndfile.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "fidelity_files.h"

namespace cli_test {
namespace {

// ffmpeg's names of the channels of its layouts, in its order.
const std::map<std::string, std::vector<std::string>> kLayouts = {
    {"3.0", {"FL", "FR", "FC"}},
    {"2.1", {"FL", "FR", "LFE"}},
    {"quad", {"FL", "FR", "BL", "BR"}},
    {"5.1", {"FL", "FR", "FC", "LFE", "BL", "BR"}},
    {"5.1(side)", {"FL", "FR", "FC", "LFE", "SL", "SR"}},
    {"7.1", {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}},
};

int SpeakerId(const std::string& name) {
  static const std::map<std::string, int> ids = {{"FL", kFL},   {"FR", kFR}, {"FC", kFC},
                                                 {"LFE", kLFE}, {"BL", kBL}, {"BR", kBR},
                                                 {"SL", kSL},   {"SR", kSR}};
  const auto it = ids.find(name);
  return it == ids.end() ? 0 : it->second;
}

// The channels of a file that carry the tone.
std::vector<int> LoudChannels(const Sound& s) {
  std::vector<int> loud;
  for (int k = 0; k < s.channels; ++k) {
    double energy = 0;
    for (int64_t t = 0; t < s.Frames(); ++t) energy += s.At(t, k) * s.At(t, k);
    if (std::sqrt(energy / std::max<int64_t>(s.Frames(), 1)) > 0.03) loud.push_back(k);
  }
  return loud;
}

// Where the format's readers take a speaker for another: Vorbis' (and
// Opus') six channels are FL FC FR BL BR LFE.
std::string ReadAs(const std::string& type, const std::string& layout, const std::string& name) {
  const bool vorbis = type == "ogg" || type == "opus";
  if (vorbis && layout == "5.1(side)") {
    if (name == "SL") return "BL";
    if (name == "SR") return "BR";
  }
  return name;
}

std::string LayoutReadAs(const std::string& type, const std::string& layout) {
  return (type == "ogg" || type == "opus") && layout == "5.1(side)" ? "5.1" : layout;
}

// Formats whose order or header cannot hold a layout, with what the tool
// says of it: ffmpeg's placing is then not a promise.
bool CannotHold(const std::string& type, const std::string& layout) {
  return (type == "ogg" || type == "opus") && layout == "2.1";
}

class FidelityLayouts : public ::testing::TestWithParam<const char*> {};

TEST_P(FidelityLayouts, AToneInOneChannelComesOutAtTheSameSpeaker) {
  TempDir dir;
  const std::string type = GetParam();
  for (const auto& [layout, names] : kLayouts) {
    for (size_t c = 0; c < names.size(); ++c) {
      // A 60 Hz tone (the encoders band-limit the LFE) in channel c only.
      std::string exprs;
      for (size_t k = 0; k < names.size(); ++k) {
        exprs += (k ? "|" : "") + std::string(k == c ? "0.3*sin(2*PI*60*t)" : "0");
      }
      ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + exprs + ":c=" + layout +
                          ":s=48000:d=0.5' -c:a pcm_s16le in.wav && echo made",
                      dir.Path()),
                "made\n");
      // Each channel on its own, so that one's failure shows the others'.
      [&, &layout = layout, &names = names]() {
        SCOPED_TRACE(layout + " " + names[c] + " -> " + type);
        const std::string out = "out." + type;
        const RunResult r = RunTool({"level", "--off", "--no-report", "in.wav", out}, dir.Path());
        ASSERT_EQ(r.status, 0) << r.err;
        if (CannotHold(type, layout)) {
          EXPECT_NE(r.err.find("order for " + std::to_string(names.size()) + " channels is"),
                    std::string::npos)
              << r.err;
        } else {
          // ffmpeg's reading.
          const std::string read = Probe(dir.Path(), out, "stream=channel_layout");
          EXPECT_EQ(read, LayoutReadAs(type, layout));
          ASSERT_EQ(Shell("ffmpeg -v error -y -i " + out + " -c:a pcm_f32le dec.wav && echo made",
                          dir.Path()),
                    "made\n");
          const std::vector<int> loud = LoudChannels(ReadSound(dir / "dec.wav"));
          ASSERT_EQ(loud.size(), 1u);
          const auto it = kLayouts.find(read);
          ASSERT_NE(it, kLayouts.end()) << read;
          EXPECT_EQ(it->second[loud[0]], ReadAs(type, layout, names[c]));
        }
        // The tool's own reading, written back to a WAV with its map.
        const RunResult back =
            RunTool({"level", "--off", "--no-report", out, "back.wav"}, dir.Path());
        ASSERT_EQ(back.status, 0) << back.err;
        const std::vector<int> loud = LoudChannels(ReadSound(dir / "back.wav"));
        ASSERT_EQ(loud.size(), 1u);
        const std::vector<int> map = ReadMap(dir / "back.wav");
        ASSERT_EQ(map.size(), names.size());
        EXPECT_EQ(map[loud[0]], SpeakerId(names[c]));
      }();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, FidelityLayouts,
                         ::testing::Values("wav", "flac", "ogg", "opus", "caf", "aiff", "w64",
                                           "rf64"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace cli_test
