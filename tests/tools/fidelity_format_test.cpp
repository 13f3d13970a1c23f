// tamborix level keeps the user's file whole (tests/tools/fidelity_*_test.cpp,
// one suite each): the input's sample format and depth, deterministic dither, the same
// bytes for the same run, a header every reader takes silently, MP3 and
// Opus, standard output.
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

}  // namespace
}  // namespace cli_test
