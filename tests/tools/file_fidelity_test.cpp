// tamborix level keeps the user's file whole: every channel in its place by
// speaker, the input's sample format and depth, a header every reader takes
// silently, the same bytes for the same run, the tags; the report is about
// the file as written; and no failure, however it comes, touches OUTPUT.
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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One value ffprobe reports, e.g. Probe(dir, "out.wav", "stream=sample_fmt").
std::string Probe(const std::string& dir, const std::string& file, const std::string& entry) {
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
  std::vector<int> map(static_cast<size_t>(info.channels));
  if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) !=
      SF_TRUE) {
    map.clear();
  }
  sf_close(f);
  return map;
}

// The 16-bit samples of a file, as integers.
std::vector<short> ReadShorts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<short> v(static_cast<size_t>(info.frames * info.channels));
  v.resize(static_cast<size_t>(sf_read_short(f, v.data(), static_cast<sf_count_t>(v.size()))));
  sf_close(f);
  return v;
}

const int kFL = SF_CHANNEL_MAP_LEFT, kFR = SF_CHANNEL_MAP_RIGHT, kFC = SF_CHANNEL_MAP_CENTER,
          kLFE = SF_CHANNEL_MAP_LFE, kBL = SF_CHANNEL_MAP_REAR_LEFT, kBR = SF_CHANNEL_MAP_REAR_RIGHT,
          kSL = SF_CHANNEL_MAP_SIDE_LEFT, kSR = SF_CHANNEL_MAP_SIDE_RIGHT;

// ----------------------------------------------------------------- channels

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
      // Formats without a map: FLAC's own order for four channels is quad;
      // a W64 reader assumes FL FR FC LFE, so the tool says the map is lost.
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
    const bool holdsMap = std::string(c.output) != "out.flac" && std::string(c.output) != "out.w64";
    if (std::string(c.output) == "out.w64") {
      EXPECT_NE(r.err.find("channel map of the input (FL FR BL BR) is not kept"), std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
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
    if (holdsMap) {
      EXPECT_EQ(ReadMap(dir / c.output), c.map);
    }
    if (std::string(c.output) == "out.wav") {
      EXPECT_EQ(Probe(dir.Path(), "out.wav", "stream=channel_layout"), c.layout);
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

// ------------------------------------------------------------------ formats

// Without --format the output has the input's sample format where its
// container holds it (the nearest finer one where not); --format wins.
// Leveling off at 0 dB, a lossless output then holds the input's own
// samples, full scale in both directions included.
TEST(FidelityFormat, TheOutputKeepsTheInputsSampleFormatAndItsOwnSamples) {
  struct Case {
    std::string input;   // made by sox with these arguments
    std::string soxArgs;
    std::string output;
    std::vector<std::string> options;
    std::string encoding;  // of the output, as soxi -e says
    int bits;              // as soxi -b says
    bool exact = true;     // the output holds the input's samples
  };
  const Case cases[] = {
      {"in.wav", "-b 16", "out.wav", {}, "Signed Integer PCM", 16},
      {"in.wav", "-b 24", "out.wav", {}, "Signed Integer PCM", 24},
      // The leveler works in 32-bit floats: 24 bits of a 32-bit sample are
      // kept, as of a double's.
      {"in.wav", "-e signed-integer -b 32", "out.wav", {}, "Signed Integer PCM", 32, false},
      {"in.wav", "-b 8", "out.wav", {}, "Unsigned Integer PCM", 8},
      {"in.wav", "-e floating-point -b 32", "out.wav", {}, "Floating Point PCM", 32},
      {"in.wav", "-e floating-point -b 64", "out.wav", {}, "Floating Point PCM", 64, false},
      {"in.flac", "-b 16", "out.flac", {}, "FLAC", 16},
      {"in.flac", "-b 24", "out.flac", {}, "FLAC", 24},
      {"in.flac", "-b 16", "out.wav", {}, "Signed Integer PCM", 16},
      {"in.aiff", "-b 16", "out.aiff", {}, "Signed Integer PCM", 16},
      {"in.wav", "-e floating-point -b 32", "out.flac", {}, "FLAC", 24, false},
      {"in.wav", "-e u-law", "out.wav", {}, "Signed Integer PCM", 16},
      {"in.flac", "-b 16", "out.flac", {"--format", "pcm24"}, "FLAC", 24},
      {"in.wav", "-b 16", "out.wav", {"--format", "pcm32"}, "Signed Integer PCM", 32},
      {"in.wav", "-b 16", "out.wav", {"--format", "double"}, "Floating Point PCM", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.soxArgs + " -> " + c.output);
    TempDir dir;
    // Full scale in both directions, then noise; no dither from sox.
    const std::string made =
        Shell("sox -n -r 48000 -c 2 -e floating-point square.wav synth 0.5 square 100 && "
              "sox -n -r 48000 -c 2 -e floating-point noise.wav synth 1 whitenoise vol 0.5 && "
              "sox -D square.wav noise.wav " + c.soxArgs + " " + c.input + " 2>/dev/null && echo made",
              dir.Path());
    ASSERT_EQ(made, "made\n");
    std::vector<std::string> args = {"level", "--no-report", "--off"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {c.input, c.output});
    const RunResult r = RunTool(args, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Shell("soxi -e " + c.output, dir.Path()), c.encoding + "\n");
    EXPECT_EQ(Shell("soxi -b " + c.output, dir.Path()), std::to_string(c.bits) + "\n");
    // Every sample as it was (sox's view of both files).
    if (c.exact) {
      EXPECT_EQ(Shell("sox " + c.output + " -t f64 - | md5sum", dir.Path()),
                Shell("sox " + c.input + " -t f64 - | md5sum", dir.Path()));
    }
  }
}

// TPDF dither at 16 bits: the error against the exact samples is
// independent of them, with mean 0 and the variance of rounding plus a
// triangular density two steps wide, 1/12 + 1/6 = 1/4 step squared, and
// never more than 1.5 steps; without it, plain rounding (at most half a
// step). Samples on the 16-bit grid pass untouched either way, and the
// bytes do not depend on the run or the buffer size.
TEST(FidelityFormat, SixteenBitOutputIsDitheredDeterministicallyAndSamplesOnTheGridAreKept) {
  TempDir dir;
  constexpr int64_t kFrames = 96000;
  Sound in = Noise(2, 48000, kFrames, 0.3f);
  // The second half on the grid already.
  for (int64_t i = kFrames; i < 2 * kFrames; ++i) {
    in.samples[i] = std::round(in.samples[i] * 32768.0f) / 32768.0f;
  }
  WriteSound(dir / "in.wav", in);
  struct Run {
    std::vector<std::string> options;
    bool dither;
  };
  for (const Run& run : {Run{{}, true}, Run{{"--no-dither"}, false}}) {
    SCOPED_TRACE(run.dither ? "dither" : "no dither");
    std::vector<std::string> args = {"level", "--no-report", "--off", "--format", "pcm16"};
    args.insert(args.end(), run.options.begin(), run.options.end());
    args.insert(args.end(), {"in.wav", "out.wav"});
    RunResult r = RunTool(args, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<short> out = ReadShorts(dir / "out.wav");
    ASSERT_EQ(out.size(), in.samples.size());
    double sum = 0, square = 0, worst = 0, product = 0;
    for (int64_t i = 0; i < kFrames; ++i) {
      const double exact = in.samples[i] * 32768.0;
      const double e = out[i] - exact;
      sum += e;
      square += e * e;
      product += e * exact;
      worst = std::max(worst, std::fabs(e));
    }
    const double mean = sum / kFrames, variance = square / kFrames - mean * mean;
    EXPECT_NEAR(mean, 0.0, 0.01);
    if (run.dither) {
      EXPECT_NEAR(variance, 0.25, 0.01);
      EXPECT_LE(worst, 1.5);
      EXPECT_GT(worst, 1.0);
    } else {
      EXPECT_NEAR(variance, 1.0 / 12, 0.005);
      EXPECT_LE(worst, 0.5);
    }
    // Uncorrelated with the signal.
    EXPECT_LT(std::fabs(product / kFrames) / (0.3 * 32768 / std::sqrt(3.0)), 0.01);
    for (int64_t i = kFrames; i < 2 * kFrames; ++i) {
      ASSERT_EQ(out[i], static_cast<short>(in.samples[i] * 32768.0f)) << i;
    }
    if (run.dither) {
      const std::string first = ReadText(dir / "out.wav");
      for (const char* buffer : {"1", "77", "4096"}) {
        args.insert(args.begin() + 1, {"--buffer-frames", buffer});
        r = RunTool(args, dir.Path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadText(dir / "out.wav") == first) << "buffer " << buffer;
        args.erase(args.begin() + 1, args.begin() + 3);
      }
    }
  }
}

// The same run gives the same bytes: no chunk of the output carries the
// time it was written (libsndfile's PEAK chunk did), whatever the format.
TEST(FidelityFormat, TheSameRunGivesTheSameBytesAtAnotherTime) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 48000, 0.2f));
  for (const char* output : {"out.wav", "out.aiff", "out.caf", "out.flac", "out.w64", "out.ogg",
                             "out.opus", "out.mp3"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(RunTool({"level", "--no-report", "in.wav", output}, dir.Path()).status, 0);
    const std::string first = ReadText(dir / output);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(RunTool({"level", "--no-report", "in.wav", output}, dir.Path()).status, 0);
    EXPECT_TRUE(ReadText(dir / output) == first);
  }
  // Ogg pages carry a CRC over their header: a rewritten serial must leave
  // every page valid, or the decoder drops it.
  for (const char* output : {"out.ogg", "out.opus"}) {
    EXPECT_EQ(ReadSound(dir / output).Frames(), 48000) << output;
  }
}

// sox reads a plain float WAV header with an 18-byte format chunk without a
// word; libsndfile's own 16-byte one makes it warn. A file with a channel
// map to carry has the extensible header instead, which ffprobe reads.
TEST(FidelityFormat, AFloatWavWithoutAMapHasTheHeaderEveryReaderTakesSilently) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 48000, 0.2f));
  for (const char* format : {"float", "double"}) {
    SCOPED_TRACE(format);
    const RunResult r =
        RunTool({"level", "--no-report", "--format", format, "in.wav", "out.wav"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = ReadText(dir / "out.wav");
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(bytes.substr(12, 8), std::string("fmt \x12\0\0\0", 8));
    EXPECT_EQ(static_cast<uint32_t>(static_cast<unsigned char>(bytes[4])) |
                  static_cast<uint32_t>(static_cast<unsigned char>(bytes[5])) << 8 |
                  static_cast<uint32_t>(static_cast<unsigned char>(bytes[6])) << 16 |
                  static_cast<uint32_t>(static_cast<unsigned char>(bytes[7])) << 24,
              bytes.size() - 8);
    EXPECT_EQ(Shell("sox out.wav -n 2>&1", dir.Path()), "");
    EXPECT_EQ(Probe(dir.Path(), "out.wav", "stream=codec_name"),
              std::string(format) == "float" ? "pcm_f32le" : "pcm_f64le");
    EXPECT_EQ(Probe(dir.Path(), "out.wav", "stream=duration_ts"), "48000");
    const Sound back = ReadSound(dir / "out.wav");
    EXPECT_EQ(back.Frames(), 48000);
  }
}

// Where Debian's libsndfile writes MP3 and Opus they are offered by
// extension; what the encoder cannot take is refused before anything is
// written, naming the limit.
TEST(FidelityFormat, Mp3AndOpusAreWrittenByExtensionWithinTheirEncodersLimits) {
  TempDir dir;
  WriteSound(dir / "stereo48.wav", Noise(2, 48000, 96000, 0.2f));
  WriteSound(dir / "stereo44.wav", Noise(2, 44100, 88200, 0.2f));
  WriteSound(dir / "stereo96.wav", Noise(2, 96000, 96000, 0.2f));
  WriteSound(dir / "six.wav", Noise(6, 48000, 48000, 0.2f));
  struct Written {
    const char* input;
    const char* output;
    const char* codec;  // as ffprobe names it
    const char* channels;
    double seconds;
  };
  for (const Written& w : {Written{"stereo48.wav", "out.mp3", "mp3", "2", 2.0},
                           Written{"stereo44.wav", "out.mp3", "mp3", "2", 2.0},
                           Written{"stereo48.wav", "out.opus", "opus", "2", 2.0},
                           Written{"six.wav", "out.opus", "opus", "6", 1.0}}) {
    SCOPED_TRACE(std::string(w.input) + " -> " + w.output);
    const RunResult r = RunTool({"level", "--no-report", w.input, w.output}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(dir.Path(), w.output, "stream=codec_name"), w.codec);
    EXPECT_EQ(Probe(dir.Path(), w.output, "stream=channels"), w.channels);
    EXPECT_NEAR(std::stod(Probe(dir.Path(), w.output, "format=duration")), w.seconds, 0.1);
  }
  // The quality option chooses between size and fidelity.
  ASSERT_EQ(RunTool({"level", "--no-report", "--quality", "0", "stereo48.wav", "small.mp3"}, dir.Path()).status, 0);
  ASSERT_EQ(RunTool({"level", "--no-report", "--quality", "10", "stereo48.wav", "large.mp3"}, dir.Path()).status, 0);
  EXPECT_LT(ReadText(dir / "small.mp3").size() * 2, ReadText(dir / "large.mp3").size());

  struct Refused {
    const char* input;
    const char* output;
    const char* limit;
  };
  const std::vector<std::string> before = dir.Names();
  for (const Refused& f : {Refused{"six.wav", "no.mp3", "1 or 2 channels"},
                           Refused{"stereo96.wav", "no.mp3", "48000 Hz"},
                           Refused{"stereo44.wav", "no.opus", "48000 Hz"}}) {
    SCOPED_TRACE(std::string(f.input) + " -> " + f.output);
    const RunResult r = RunTool({"level", f.input, f.output}, dir.Path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(f.limit), std::string::npos) << r.err;
    EXPECT_EQ(dir.Names(), before);
  }
}

// "-" as OUTPUT streams the types that need no second pass over their
// header; the report then goes to stderr.
TEST(FidelityFormat, StandardOutputTakesTheTypesThatStreamAndTheReportMovesToStderr) {
  TempDir dir;
  ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 16 in.flac synth 2 whitenoise vol 0.2 && echo made",
                  dir.Path()),
            "made\n");
  struct Case {
    std::vector<std::string> options;
    const char* codec;
  };
  for (const Case& c : {Case{{}, "flac"}, Case{{"--type", "opus"}, "opus"}, Case{{"--type", "au"}, "pcm_s16be"}}) {
    SCOPED_TRACE(c.codec);
    const int fd = open((dir / "streamed").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {"level"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"in.flac", "-"});
    const RunResult r = RunTool(args, dir.Path(), StdoutTo(fd));
    close(fd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("LUFS"), std::string::npos) << r.err;
    EXPECT_EQ(Probe(dir.Path(), "streamed", "stream=codec_name"), c.codec);
    EXPECT_NEAR(std::stod(Probe(dir.Path(), "streamed", "format=duration")), 2.0, 0.05);
  }
  const RunResult r = RunTool({"level", "--type", "wav", "in.flac", "-"}, dir.Path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("flac, ogg, opus, mp3, au"), std::string::npos) << r.err;
}

// --------------------------------------------------------------------- tags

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
      {"tagged.flac", "out.wav", {{"title", "A title"}, {"artist", "Someone"}}, false,
       {"MOOD", "picture"}},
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

// ------------------------------------------------------------------ reports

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

// A sample that is infinite makes an infinite peak, never the minus
// infinity of silence; the samples that were not finite are counted on
// stderr and the leveler gets bounded values.
TEST(FidelityReport, InfinitePeaksAreReportedAsInfiniteAndNonFiniteInputIsCounted) {
  TempDir dir;
  Sound s = Noise(2, 48000, 48000, 0.2f);
  s.samples[1000 * 2 + 1] = INFINITY;
  s.samples[2000 * 2] = NAN;
  s.samples[3000 * 2] = -INFINITY;
  WriteSound(dir / "in.wav", s);
  RunResult r = RunTool({"measure", "in.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("+inf dBFS"), std::string::npos) << r.out;
  r = RunTool({"measure", "--report", "json", "in.wav"}, dir.Path());
  EXPECT_NE(r.out.find("\"sample_peak_dbfs\": \"+inf\""), std::string::npos) << r.out;
  r = RunTool({"level", "--report", "json", "in.wav", "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("3 samples"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frame 1000, channel 2"), std::string::npos) << r.err;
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

TEST(FidelityReport, ARateTheMeasurementCannotTakeIsNamedWithTheFile) {
  TempDir dir;
  WriteSound(dir / "slow.wav", Noise(2, 10, 100, 0.2f));
  const RunResult r = RunTool({"measure", "slow.wav"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("slow.wav"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("10 Hz"), std::string::npos) << r.err;
  const RunResult level = RunTool({"level", "slow.wav", "out.wav"}, dir.Path());
  EXPECT_EQ(level.status, 1);
  EXPECT_NE(level.err.find("10 Hz"), std::string::npos) << level.err;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"slow.wav"});
}

// ------------------------------------------------- outputs that must not be

// A plot that cannot be written, a report that cannot be written, a plot
// named for the input: OUTPUT stays as it was, and no temporary file is
// left.
TEST(FidelityFaults, NoOutputIsReplacedUnlessEverythingAskedForSucceeded) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 48000, 0.1f));
  WriteText(dir / "note.txt", "a file, not a folder");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("in.wav", (dir / "link.svg").c_str()), 0);
  ASSERT_EQ(link((dir / "in.wav").c_str(), (dir / "hard.png").c_str()), 0);
  const std::string input = ReadText(dir / "in.wav");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--plot", "missing/p.svg"}, 1, "missing/p.svg"},
      {{"--plot", "note.txt/p.svg"}, 1, "note.txt/p.svg"},
      {{"--plot", "folder"}, 2, "folder"},
      {{"--plot", "link.svg"}, 2, "same file as INPUT"},
      {{"--plot", "hard.png"}, 2, "same file as INPUT"},
      {{"--plot", "in.wav"}, 2, ".svg or .png"},
      {{"--plot", "out.wav.svg", "--report", "json"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    WriteText(dir / "out.wav", "previous contents");
    const std::vector<std::string> before = dir.Names();
    std::vector<std::string> args = {"level"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"in.wav", "out.wav"});
    const RunResult r = RunTool(args, dir.Path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(ReadText(dir / "out.wav"), "previous contents");
      EXPECT_EQ(dir.Names(), before);
    } else {
      EXPECT_EQ(ReadSound(dir / "out.wav").Frames(), 48000);
      std::remove((dir / "out.wav.svg").c_str());
    }
    EXPECT_EQ(ReadText(dir / "in.wav"), input);
  }
  // A report that cannot be written: a full device, a closed standard
  // output, a pipe nobody reads (SIGPIPE).
  struct Sink {
    const char* what;
    int fd;
  };
  const int full = open("/dev/full", O_WRONLY);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  for (const Sink& s : {Sink{"/dev/full", full}, Sink{"closed", kCloseStdout}, Sink{"broken pipe", pipeFds[1]}}) {
    SCOPED_TRACE(s.what);
    WriteText(dir / "out.wav", "previous contents");
    const std::vector<std::string> before = dir.Names();
    RunResult r = RunTool({"level", "--plot", "p.png", "in.wav", "out.wav"}, dir.Path(), StdoutTo(s.fd));
    EXPECT_NE(r.status, 0);
    if (r.signal == 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("cannot write the report"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.signal, SIGPIPE);
    }
    EXPECT_EQ(ReadText(dir / "out.wav"), "previous contents");
    EXPECT_EQ(dir.Names(), before);
    r = RunTool({"measure", "in.wav"}, dir.Path(), StdoutTo(s.fd));
    EXPECT_TRUE(r.status == 1 || r.signal == SIGPIPE) << r.err;
  }
  close(full);
  close(pipeFds[1]);
}

// A signal that comes once everything is drawn and written under temporary
// names, while the report waits on a full pipe: OUTPUT and the plot are not
// in place yet, so the run leaves them as they were.
TEST(FidelityFaults, ASignalBeforeTheOutputsAreInPlaceLeavesThemAsTheyWere) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 96000, 0.1f));
  WriteText(dir / "out.wav", "previous contents");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe nobody reads, filled to the brim.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (write(fds[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  fcntl(fds[1], F_SETFL, 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // the program holds only the end it writes
  const pid_t pid =
      Start({"level", "--plot", "p.png", "in.wav", "out.wav"}, dir.Path(), StdoutTo(fds[1]));
  close(fds[1]);
  // Wait until the plot is drawn under its temporary name; the run can go
  // no further than the report, which the full pipe holds up.
  bool drawn = false;
  for (int i = 0; i < 1000 && !drawn; ++i) {
    for (const std::string& n : dir.Names()) {
      drawn |= n.rfind(".p.png.part-", 0) == 0 && ReadText(dir / n).size() > 1000;
    }
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(drawn);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGTERM);
  const RunResult r = Wait(pid, dir.Path());
  close(fds[0]);
  EXPECT_TRUE(r.signal == SIGTERM);
  EXPECT_EQ(ReadText(dir / "out.wav"), "previous contents");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// Python reads the JSON report whatever bytes the file names hold, and its
// surrogate escapes give those bytes back.
TEST(FidelityFaults, JsonReportsAreValidForFileNamesThatAreNotUtf8AndPlotsAreDrawn) {
  TempDir dir;
  const std::string name = "caf\xe9 \"quoted\"\x01.wav";
  WriteSound(dir / name, Noise(2, 48000, 48000, 0.1f));
  const std::string check =
      "/usr/bin/python3 -c 'import json,sys,os; d=json.load(sys.stdin); "
      "print(os.fsencode(d[sys.argv[1]][\"file\"] if sys.argv[1] != \"files\" else "
      "d[\"files\"][0][\"file\"]).hex())' ";
  RunResult r = RunTool({"level", "--report", "json", "--plot", "p.svg", name, "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  WriteText(dir / "report.json", r.out);
  std::string hex;
  for (unsigned char ch : name) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", ch);
    hex += b;
  }
  EXPECT_EQ(Shell(check + "input < report.json", dir.Path()), hex + "\n");
  EXPECT_NE(ReadText(dir / "p.svg").find("<svg"), std::string::npos);
  r = RunTool({"measure", "--report", "json", name}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  WriteText(dir / "report.json", r.out);
  EXPECT_EQ(Shell(check + "files < report.json", dir.Path()), hex + "\n");
  // A plot named in another encoding, for an OUTPUT so named.
  r = RunTool({"level", "--plot", "plot\xff.png", "out.wav", "out\xe9.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(dir / "plot\xff.png").substr(0, 4), "\x89PNG");
}

// A temporary name beside OUTPUT must fit a folder entry (255 bytes) for
// every OUTPUT name that fits one; a name that does not is refused as such.
TEST(FidelityFaults, OutputAndPlotNamesUpToTheLongestAFolderTakesAreWritten) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 9600, 0.1f));
  for (const size_t length : {243, 250, 255}) {
    SCOPED_TRACE(length);
    const std::string out = std::string(length - 4, 'o') + ".wav";
    const std::string plot = std::string(length - 4, 'p') + ".png";
    const RunResult r = RunTool({"level", "--plot", plot, "in.wav", out}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadSound(dir / out).Frames(), 9600);
    EXPECT_TRUE(Exists(dir / plot));
    std::remove((dir / out).c_str());
    std::remove((dir / plot).c_str());
  }
  const RunResult r = RunTool({"level", "in.wav", std::string(252, 'o') + ".wav"}, dir.Path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("255 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.wav"});
}

TEST(FidelityFaults, NoOverwriteRefusesAnExistingOutputAndTheDefaultReplacesIt) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 9600, 0.1f));
  for (const char* option : {"-n", "--no-overwrite"}) {
    WriteText(dir / "out.wav", "previous contents");
    const RunResult r = RunTool({"level", option, "in.wav", "out.wav"}, dir.Path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(dir / "out.wav"), "previous contents");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.wav", "out.wav"}));
  }
  std::remove((dir / "out.wav").c_str());
  EXPECT_EQ(RunTool({"level", "-n", "--no-report", "in.wav", "out.wav"}, dir.Path()).status, 0);
  EXPECT_EQ(RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path()).status, 0);
  EXPECT_EQ(ReadSound(dir / "out.wav").Frames(), 9600);
}

// The demo writes its four files or none; a temporary file of its naming
// that a killed run left is removed, one that a running process holds is
// not, and nobody else's is touched.
TEST(FidelityFaults, TheDemoWritesAllOrNothingAndRemovesOnlyItsStaleTemporaries) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "demo").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "demo/demo-plot.png").c_str(), 0755), 0);
  RunResult r = RunTool({"demo", "--quiet", "demo"}, dir.Path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(Shell("ls -A demo", dir.Path()), "demo-plot.png\n");
  rmdir((dir / "demo/demo-plot.png").c_str());
  // A disk that fills while the leveled program is written (a file size
  // limit between the program's 23 MB of floats and the output's 46 MB of
  // doubles).
  RunOptions limit;
  limit.fileSizeBytes = 30 * 1000 * 1000;
  r = RunTool({"demo", "--quiet", "--format", "double", "demo"}, dir.Path(), limit);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Shell("ls -A demo", dir.Path()), "");

  WriteText(dir / "demo/.demo-leveled.wav.part-AbC123", "left by a killed run");
  WriteText(dir / "demo/.demo-input.wav.part-XyZ789", "held by a running one");
  WriteText(dir / "demo/.other.wav.part-QqQ111", "somebody else's");
  const int held = open((dir / "demo/.demo-input.wav.part-XyZ789").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  r = RunTool({"demo", "--quiet", "--no-report", "demo"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Shell("ls -A demo", dir.Path()),
            ".demo-input.wav.part-XyZ789\n.other.wav.part-QqQ111\ndemo-input.wav\n"
            "demo-leveled.wav\ndemo-plot.png\ndemo-plot.svg\n");
  close(held);
}

}  // namespace
}  // namespace cli_test
