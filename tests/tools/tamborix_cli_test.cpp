// The tamborix tool as a user meets it: options and their ranges, the
// stream's alignment and length, channels, formats and rates, safe writing,
// the loudness report and the demo.
#include <ebur128.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The stream's delay: a block of staging plus the look-ahead of the leveled
// (28) or the bypassed (14) signal.
constexpr int64_t kDelayOn = 256 + 28;
constexpr int64_t kDelayOff = 256 + 14;

Sound Silence(int channels, int rate, int64_t frames) {
  return Sound{channels, rate, 0, std::vector<float>(static_cast<size_t>(frames) * channels)};
}

// ------------------------------------------------------------------ options

TEST(TamborixOptions, ValuesOutsideTheTechsRangesAreRefusedAndNothingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string option, accepted;
  };
  const Case cases[] = {
      {{"--input-gain", "31"}, "--input-gain", "-144 to 30"},
      {{"--input-gain", "-145"}, "--input-gain", "-144 to 30"},
      {{"--input-gain=2.5"}, "--input-gain", "-144 to 30"},
      {{"--output-gain", "13"}, "--output-gain", "-144 to 12"},
      {{"--bypass-gain", "1"}, "--bypass-gain", "-144 to 0"},
      {{"--front-trim", "-61"}, "--front-trim", "-60 to 0"},
      {{"--front-trim", "1"}, "--front-trim", "-60 to 0"},
      {{"--center-trim", "-61"}, "--center-trim", "-60 to 0"},
      {{"--center-trim", "1"}, "--center-trim", "-60 to 0"},
      {{"--back-trim", "-61"}, "--back-trim", "-60 to 0"},
      {{"--back-trim", "1"}, "--back-trim", "-60 to 0"},
      {{"--side-trim", "-61"}, "--side-trim", "-60 to 0"},
      {{"--side-trim", "1"}, "--side-trim", "-60 to 0"},
      {{"--mode", "3"}, "--mode", "0, 1 or 2"},
      {{"--mode", "-1"}, "--mode", "0, 1 or 2"},
      {{"--mode", "x"}, "--mode", "0, 1 or 2"},
      {{"--buffer-frames", "0"}, "--buffer-frames", "1 to"},
      {{"--format", "pcm8"}, "--format", "pcm16"},
      {{"--report", "xml"}, "--report", "json"},
      {{"--plot", "p.jpg"}, "--plot", ".svg"},
  };
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 4800, 0.1f));
  for (const Case& c : cases) {
    std::vector<std::string> args = {"level"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"in.wav", "out.wav"});
    const RunResult r = RunTool(args, dir.Path());
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.accepted), std::string::npos) << r.err;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.wav"});
  }
}

TEST(TamborixOptions, TheEdgesOfEveryRangeAreAccepted) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(8, 48000, 4800, 0.1f));
  const std::vector<std::vector<std::string>> edges = {
      {"--input-gain", "30", "--output-gain", "12", "--bypass-gain", "0", "--front-trim", "0",
       "--center-trim", "0", "--back-trim", "0", "--side-trim", "0", "--mode", "2"},
      {"--input-gain", "-144", "--output-gain", "-144", "--bypass-gain", "-144", "--front-trim",
       "-60", "--center-trim", "-60", "--back-trim", "-60", "--side-trim", "-60", "--mode", "0",
       "--side-pair"},
      {"--off", "--mode=1", "--buffer-frames", "1048576"},
  };
  for (const auto& e : edges) {
    std::vector<std::string> args = {"level", "--no-report"};
    args.insert(args.end(), e.begin(), e.end());
    args.insert(args.end(), {"in.wav", "out.wav"});
    const RunResult r = RunTool(args, dir.Path());
    EXPECT_EQ(r.status, 0) << e[0] << ": " << r.err;
    EXPECT_EQ(ReadSound(dir / "out.wav").Frames(), 4800);
  }
}

// ---------------------------------------------------------------- alignment

// Impulses at the first sample, inside and at the last sample: the output
// carries each at the input's sample and nothing anywhere else, for leveling
// on and off and any host buffer size; the raw stream carries them
// the stream's delay later.
TEST(TamborixStream, AnImpulseAtInputSampleTComesOutAtOutputSampleT) {
  TempDir dir;
  constexpr int64_t kFrames = 6000;
  const int64_t impulses[] = {0, 1500, 3333, kFrames - 1};
  Sound in = Silence(2, 48000, kFrames);
  for (int64_t t : impulses) in.samples[t * 2] = in.samples[t * 2 + 1] = 0.5f;
  WriteSound(dir / "in.wav", in);

  for (const bool on : {true, false}) {
    for (const char* frames : {"1", "100", "256", "480", "1024", "7000"}) {
      for (const bool keep : {false, true}) {
        SCOPED_TRACE(std::string(on ? "on" : "off") + ", buffer " + frames +
                     (keep ? ", latency kept" : ""));
        std::vector<std::string> args = {"level", "--no-report", "--buffer-frames", frames};
        if (!on) args.push_back("--off");
        if (keep) args.push_back("--keep-latency");
        args.insert(args.end(), {"in.wav", "out.wav"});
        const RunResult r = RunTool(args, dir.Path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound out = ReadSound(dir / "out.wav");
        const int64_t shift = keep ? (on ? kDelayOn : kDelayOff) : 0;
        ASSERT_EQ(out.channels, 2);
        ASSERT_EQ(out.Frames(), kFrames + shift);
        for (int c = 0; c < 2; ++c) {
          std::vector<int64_t> nonzero;
          for (int64_t t = 0; t < out.Frames(); ++t) {
            if (out.At(t, c) != 0.0f) nonzero.push_back(t - shift);
          }
          EXPECT_EQ(nonzero, std::vector<int64_t>(std::begin(impulses), std::end(impulses)));
          // Off, the bypass gain of 0 dB passes every sample unchanged.
          if (!on) {
            for (int64_t t : impulses) EXPECT_EQ(out.At(t + shift, c), 0.5f);
          }
        }
      }
    }
  }
}

TEST(TamborixStream, TheOutputHasTheInputsLength) {
  TempDir dir;
  for (const int64_t frames : {0, 1, 283, 284, 285, 48001}) {
    WriteSound(dir / "in.wav", Noise(2, 44100, frames, 0.2f));
    for (const char* buffer : {"1", "480", "4096"}) {
      if (frames > 1000 && std::string(buffer) == "1") continue;
      const RunResult r =
          RunTool({"level", "--no-report", "--buffer-frames", buffer, "in.wav", "out.wav"}, dir.Path());
      ASSERT_EQ(r.status, 0) << r.err;
      const Sound out = ReadSound(dir / "out.wav");
      EXPECT_EQ(out.Frames(), frames) << "buffer " << buffer;
      EXPECT_EQ(out.rate, 44100);
    }
  }
}

// The tech runs its engine on blocks of 256 frames whatever the host's
// buffer size, so the leveled file is the same for every buffer size.
TEST(TamborixStream, TheResultDoesNotDependOnTheBufferSize) {
  TempDir dir;
  Sound in = Noise(2, 48000, 48000, 0.02f);
  for (int64_t t = 20000; t < 30000; ++t) in.samples[t * 2] *= 20.0f;
  WriteSound(dir / "in.wav", in);
  std::vector<float> first;
  for (const char* buffer : {"480", "1", "37", "256", "5000"}) {
    const RunResult r =
        RunTool({"level", "--no-report", "--buffer-frames", buffer, "in.wav", "out.wav"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = ReadSound(dir / "out.wav");
    if (first.empty()) {
      first = out.samples;
      ASSERT_EQ(out.Frames(), in.Frames());
    } else {
      EXPECT_EQ(out.samples, first) << "buffer " << buffer;
    }
  }
}

// The tool reads and writes the file in chunks of whole host buffers
// (about 64 K frames), on threads of their own when it has more than one
// core. Lengths just around one and two chunks, buffer sizes that divide
// the chunk differently or exceed it, mono, stereo and 8 channels, on one
// core and on several: off, every sample comes back unchanged in its
// place, with the stream's delay of silence ahead when the latency is
// kept; leveled, the result is the same in every case.
TEST(TamborixStream, FilesAroundTheChunkSizeComeBackWholeOnOneCoreAndOnSeveral) {
  TempDir dir;
  for (const int channels : {1, 2, 8}) {
    for (const int64_t frames : {65279, 65280, 65281, 131561}) {
      const Sound in = Noise(channels, 48000, frames, 0.3f, static_cast<uint32_t>(frames));
      WriteSound(dir / "in.wav", in);
      for (const bool oneCore : {true, false}) {
        for (const char* buffer : {"480", "1000", "70000"}) {
          for (const bool keep : {false, true}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) +
                         " frames, buffer " + buffer + (oneCore ? ", one core" : "") +
                         (keep ? ", latency kept" : ""));
            std::vector<std::string> args = {"level", "--no-report", "--off", "--side-pair",
                                              "--buffer-frames", buffer};
            if (keep) args.push_back("--keep-latency");
            args.insert(args.end(), {"in.wav", "out.wav"});
            RunOptions limits;
            limits.oneCore = oneCore;
            const RunResult r = RunTool(args, dir.Path(), limits);
            ASSERT_EQ(r.status, 0) << r.err;
            const Sound out = ReadSound(dir / "out.wav");
            ASSERT_EQ(out.channels, channels);
            const int64_t shift = keep ? kDelayOff : 0;
            ASSERT_EQ(out.Frames(), frames + shift);
            std::vector<float> expected(static_cast<size_t>(shift) * channels, 0.0f);
            expected.insert(expected.end(), in.samples.begin(), in.samples.end());
            EXPECT_EQ(out.samples, expected);
          }
        }
      }
    }
  }
  const Sound in = Noise(2, 48000, 131561, 0.05f);
  WriteSound(dir / "in.wav", in);
  std::vector<float> first;
  for (const bool oneCore : {true, false}) {
    for (const char* buffer : {"480", "1000", "70000"}) {
      SCOPED_TRACE(std::string("leveled, buffer ") + buffer + (oneCore ? ", one core" : ""));
      RunOptions limits;
      limits.oneCore = oneCore;
      const RunResult r = RunTool({"level", "--no-report", "--buffer-frames", buffer, "in.wav", "out.wav"},
                                  dir.Path(), limits);
      ASSERT_EQ(r.status, 0) << r.err;
      const Sound out = ReadSound(dir / "out.wav");
      ASSERT_EQ(out.Frames(), in.Frames());
      if (first.empty()) {
        first = out.samples;
        EXPECT_NE(first, in.samples);
      } else {
        EXPECT_EQ(out.samples, first);
      }
    }
  }
}

// ----------------------------------------------------------------- channels

// Channel k carries a burst in its own stretch of time and silence
// elsewhere; every output channel must carry its own burst and nothing else.
Sound Staggered(int channels, int64_t slot) {
  Sound s = Silence(channels, 48000, channels * slot);
  const Sound noise = Noise(1, 48000, slot, 0.3f, 7);
  for (int k = 0; k < channels; ++k) {
    for (int64_t i = slot / 10; i < slot - slot / 10; ++i) {
      s.samples[(k * slot + i) * channels + k] = noise.samples[i];
    }
  }
  return s;
}

void ExpectOwnBurstsOnly(const Sound& in, const Sound& out, int silentFrom) {
  ASSERT_EQ(out.channels, in.channels);
  ASSERT_EQ(out.Frames(), in.Frames());
  for (int c = 0; c < in.channels; ++c) {
    int64_t own = 0, stray = 0;
    for (int64_t t = 0; t < in.Frames(); ++t) {
      if (out.At(t, c) == 0.0f) continue;
      if (in.At(t, c) != 0.0f) {
        ++own;
      } else {
        ++stray;
      }
    }
    SCOPED_TRACE("channel " + std::to_string(c));
    EXPECT_EQ(stray, 0);
    if (c < silentFrom) {
      EXPECT_GT(own, 0);
    } else {
      EXPECT_EQ(own, 0);
    }
  }
}

TEST(TamborixChannels, FilesOfThreeToEightChannelsKeepEveryChannelInPlace) {
  TempDir dir;
  for (const int channels : {3, 6, 7, 8}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const Sound in = Staggered(channels, 9600);
    WriteSound(dir / "in.wav", in);
    // Leveling on: every channel's signal in its own place (the side pair
    // switched on for channels 7 and 8).
    RunResult r = RunTool({"level", "--no-report", "--side-pair", "in.wav", "out.wav"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectOwnBurstsOnly(in, ReadSound(dir / "out.wav"), channels);
    // The side pair is on by default when the file has channels 7 and 8.
    r = RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectOwnBurstsOnly(in, ReadSound(dir / "out.wav"), channels);
    EXPECT_EQ(r.err, "");
    // Off, with the side pair on, the file comes back sample for sample.
    r = RunTool({"level", "--no-report", "--off", "--side-pair", "in.wav", "out.wav"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadSound(dir / "out.wav").samples, in.samples);
    if (channels == 8) {
      // With the side pair turned off, channels 7 and 8 come out silent,
      // and the tool says so.
      r = RunTool({"level", "--no-report", "--no-side-pair", "in.wav", "out.wav"}, dir.Path());
      ASSERT_EQ(r.status, 0) << r.err;
      ExpectOwnBurstsOnly(in, ReadSound(dir / "out.wav"), 6);
      EXPECT_NE(r.err.find("channels 7 and 8"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("silent"), std::string::npos) << r.err;
    }
  }
}

TEST(TamborixChannels, AMonoFileIsLeveledAndWrittenBackAsMono) {
  TempDir dir;
  Sound in = Noise(1, 44100, 20000, 0.2f);
  for (int64_t t = 8000; t < 12000; ++t) in.samples[t] = 0.0f;
  WriteSound(dir / "in.wav", in);
  RunResult r = RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  Sound out = ReadSound(dir / "out.wav");
  ASSERT_EQ(out.channels, 1);
  ASSERT_EQ(out.Frames(), in.Frames());
  for (int64_t t = 0; t < in.Frames(); ++t) {
    ASSERT_EQ(out.samples[t] == 0.0f, in.samples[t] == 0.0f) << "frame " << t;
  }
  r = RunTool({"level", "--no-report", "--off", "in.wav", "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  out = ReadSound(dir / "out.wav");
  EXPECT_EQ(out.channels, 1);
  EXPECT_EQ(out.samples, in.samples);
}

// ------------------------------------------------------- formats and rates

TEST(TamborixFiles, ReadsAndWritesTheCommonFormats) {
  struct Case {
    std::string name;
    int writeFormat;       // input written in this format
    std::string output;    // output name
    std::string format;    // --format, or ""
    int expectedFormat;    // of the output
  };
  const Case cases[] = {
      {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", "float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.wav", "pcm16",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "out.wav", "pcm24",
       SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", "pcm16",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "out.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.output + " " + c.format);
    TempDir dir;
    const Sound in = Noise(2, 48000, 24000, 0.25f);
    WriteSound(dir / c.name, in, c.writeFormat);
    const Sound stored = ReadSound(dir / c.name);
    ASSERT_EQ(stored.Frames(), in.Frames());
    std::vector<std::string> args = {"level", "--no-report", "--off"};
    if (!c.format.empty()) args.insert(args.end(), {"--format", c.format});
    args.insert(args.end(), {c.name, c.output});
    const RunResult r = RunTool(args, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = ReadSound(dir / c.output);
    EXPECT_EQ(out.format, c.expectedFormat);
    EXPECT_EQ(out.Frames(), in.Frames());
    // Lossless output at the input's resolution or finer keeps every sample.
    const int subtype = c.expectedFormat & SF_FORMAT_SUBMASK;
    const int inType = c.writeFormat & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || (subtype == inType && inType != SF_FORMAT_VORBIS)) {
      EXPECT_EQ(out.samples, stored.samples);
    }
  }
}

TEST(TamborixFiles, EveryRateIsProcessedAtItsOwnRateAndNonTableRatesAreNamed) {
  struct Case {
    int rate;
    std::string tables;  // the rate whose tables the tech uses, or "" for its own
  };
  const Case cases[] = {{8000, "32000"}, {22050, "32000"}, {32000, ""}, {44100, ""},
                        {46049, "44100"}, {46050, "48000"}, {48000, ""}, {96000, "48000"}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    WriteSound(dir / "in.wav", Noise(2, c.rate, c.rate / 2, 0.2f));
    const RunResult r = RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = ReadSound(dir / "out.wav");
    EXPECT_EQ(out.rate, c.rate);
    EXPECT_EQ(out.Frames(), c.rate / 2);
    if (c.tables.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(std::to_string(c.rate) + " Hz"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.tables + " Hz tables"), std::string::npos) << r.err;
    }
  }
}

TEST(TamborixFiles, WhatTheToolCannotDoIsRefusedAndNothingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says = "tamborix: ";
  };
  const Case cases[] = {
      {{"nine.wav", "out.wav"}, 2},                   // more than 8 channels
      {{"text.wav", "out.wav"}, 1},                   // not a sound file
      {{"missing.wav", "out.wav"}, 1},                // no such file
      {{"folder.wav", "out.wav"}, 1, "folder.wav: it is a folder"},
      {{"in.wav", "out.xyz"}, 2},                     // no writer for that extension
      {{"--format", "float", "in.wav", "out.flac"}, 2},
      {{"in.wav", "in.wav"}, 2},                      // the same file
      {{"in.wav", "./in.wav"}, 2},
      {{"in.wav", "link.wav"}, 2},
      {{"in.wav"}, 2},                                // no OUTPUT
      {{"--unknown", "in.wav", "out.wav"}, 2},
  };
  TempDir dir;
  WriteSound(dir / "nine.wav", Noise(9, 48000, 4800, 0.1f));
  WriteSound(dir / "in.wav", Noise(2, 48000, 4800, 0.1f));
  WriteText(dir / "text.wav", "this is not a sound file\n");
  ASSERT_EQ(symlink("in.wav", (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder.wav").c_str(), 0755), 0);
  const std::vector<std::string> before = dir.Names();
  const std::string original = ReadText(dir / "in.wav");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"level", "--plot", "plot.svg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunTool(args, dir.Path());
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(dir.Names(), before);
  }
  EXPECT_EQ(ReadText(dir / "in.wav"), original);
}

// 12 dB of output gain behind the leveler takes a loud input beyond full
// scale (the leveler keeps its own output within it); PCM output clips
// there instead of wrapping around, and the tool says so.
TEST(TamborixFiles, PcmOutputClipsAtFullScaleWithAWarning) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 48000, 0.9f));
  const RunResult r = RunTool(
      {"level", "--no-report", "--output-gain", "12", "--format", "pcm16", "in.wav", "out.wav"},
      dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("clipped"), std::string::npos) << r.err;
  const Sound out = ReadSound(dir / "out.wav");
  int64_t atFullScale = 0;
  for (float v : out.samples) {
    ASSERT_LE(std::fabs(v), 1.0f);
    atFullScale += std::fabs(v) >= 32767.0f / 32768.0f;
  }
  EXPECT_GT(atFullScale, 0);
}

// ------------------------------------------------------------ safe writing

TEST(TamborixFiles, ARunThatFailsMidwayLeavesNoOutput) {
  TempDir dir;
  // 5 s of float stereo (1.9 MB) against a 256 kB limit on file size: the
  // writes fail partway through the output.
  WriteSound(dir / "in.wav", Noise(2, 48000, 240000, 0.2f));
  const size_t inSize = ReadText(dir / "in.wav").size();
  RunOptions limit;
  limit.fileSizeBytes = 256 * 1024;
  RunResult r = RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path(), limit);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write out.wav"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.wav"});

  // An OUTPUT that existed before is left as it was.
  WriteText(dir / "out.wav", "previous contents");
  r = RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path(), limit);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadText(dir / "out.wav"), "previous contents");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.wav", "out.wav"}));
  EXPECT_EQ(ReadText(dir / "in.wav").size(), inSize);
}

// The input comes through a pipe that delivers one second of a longer file
// and then stalls; the run is stopped by a signal while it waits.
TEST(TamborixFiles, ARunStoppedBySignalLeavesNoOutput) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    WriteSound(dir / "long.wav", Noise(2, 48000, 480000, 0.2f));
    const std::string wav = ReadText(dir / "long.wav");
    std::remove((dir / "long.wav").c_str());
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    const pid_t pid = Start({"level", "--no-report", "pipe.wav", "out.wav"}, dir.Path());
    const int fd = open((dir / "pipe.wav").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const size_t part = 44 + 48000 * 8;
    ASSERT_EQ(write(fd, wav.data(), part), static_cast<ssize_t>(part));
    // Wait until the output is being written.
    bool writing = false;
    for (int i = 0; i < 500 && !writing; ++i) {
      for (const std::string& n : dir.Names()) writing |= n.rfind(".out.wav.", 0) == 0;
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(writing);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, sig);
    const RunResult r = Wait(pid, dir.Path());
    close(fd);
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"pipe.wav"});
  }
}

// ------------------------------------------------------------------ reports

// A 1 kHz sine at -23 dBFS in both channels of a stereo file measures
// -23.0 LUFS, the calibration of EBU R 128, with no loudness range, and its
// sample and true peaks at -23 dB.
TEST(TamborixReport, MeasuresTheReferenceSineAtItsKnownLoudness) {
  TempDir dir;
  Sound sine = Silence(2, 48000, 48000 * 20);
  const double amplitude = std::pow(10.0, -23.0 / 20);
  for (int64_t t = 0; t < sine.Frames(); ++t) {
    const float v = static_cast<float>(amplitude * std::sin(2 * kPi * 1000.0 * t / 48000));
    sine.samples[t * 2] = sine.samples[t * 2 + 1] = v;
  }
  WriteSound(dir / "sine.wav", sine);
  const RunResult r = RunTool({"measure", "--report", "json", "sine.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(JsonNumber(r.out, "integrated_lufs"), -23.0, 0.1) << r.out;
  EXPECT_NEAR(JsonNumber(r.out, "loudness_range_lu"), 0.0, 0.5);
  EXPECT_NEAR(JsonNumber(r.out, "sample_peak_dbfs"), -23.0, 0.01);
  const double truePeak = JsonNumber(r.out, "true_peak_dbtp");
  EXPECT_GE(truePeak, -23.01);
  EXPECT_LE(truePeak, -22.7);

  const RunResult text = RunTool({"measure", "sine.wav", "missing.wav"}, dir.Path());
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("sine.wav"), std::string::npos);
  EXPECT_NE(text.out.find("-23.0 LUFS"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("missing.wav"), std::string::npos);
}

TEST(TamborixReport, LevelReportsInputAndOutputAndDrawsThePlot) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 48000 * 4, 0.05f));
  // Off with 0 dB of bypass gain: the output is the input, so both measure
  // the same.
  RunResult r = RunTool({"level", "--off", "--report", "json", "--plot", "p.svg", "in.wav", "out.wav"},
                    dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t output = r.out.find("\"output\"");
  ASSERT_NE(output, std::string::npos) << r.out;
  const double in = JsonNumber(r.out, "integrated_lufs");
  EXPECT_TRUE(std::isfinite(in));
  EXPECT_EQ(JsonNumber(r.out, "integrated_lufs", output), in);
  EXPECT_EQ(JsonNumber(r.out, "true_peak_dbtp", output), JsonNumber(r.out, "true_peak_dbtp"));
  EXPECT_NE(ReadText(dir / "p.svg").find("<svg"), std::string::npos);

  r = RunTool({"level", "--plot", "p.png", "in.wav", "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(dir / "p.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_NE(r.out.find("input"), std::string::npos);
  EXPECT_NE(r.out.find("output"), std::string::npos);
  EXPECT_NE(r.out.find("dBTP"), std::string::npos);

  r = RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// The progress bar shows on a terminal, and --quiet silences it.
TEST(TamborixReport, ShowsProgressOnlyOnATerminal) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 48000 * 2, 0.1f));
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {"level", "--no-report"};
    if (quiet) args.push_back("--quiet");
    args.insert(args.end(), {"in.wav", "out.wav"});
    const RunResult r = RunToolOnTerminal(args, dir.Path());
    const std::string& seen = r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(seen.find("100%") != std::string::npos, !quiet) << seen;
  }
  // Not a terminal: no bar.
  const RunResult r = RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path());
  EXPECT_EQ(r.err, "");
}

// --------------------------------------------------------------------- demo

// Short-term loudness of a stereo file's 3 s window ending at `end` s.
double ShortTerm(const Sound& s, double end) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(s.channels),
                                   static_cast<unsigned long>(s.rate), EBUR128_MODE_S);
  const int64_t last = static_cast<int64_t>(end * s.rate);
  const int64_t first = last - 3 * s.rate;
  ebur128_add_frames_float(st, s.samples.data() + first * s.channels,
                           static_cast<size_t>(last - first));
  double v = 0;
  ebur128_loudness_shortterm(st, &v);
  ebur128_destroy(&st);
  return v;
}

TEST(TamborixDemo, WritesTheProgramItsLeveledVersionAndThePlotAndNarrowsTheLoudnessGap) {
  TempDir dir;
  const RunResult r = RunTool({"demo", "--quiet", "out"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("LUFS"), std::string::npos);
  EXPECT_NE(r.out.find("dBTP"), std::string::npos);
  EXPECT_EQ(ReadText(dir / "out/demo-plot.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_NE(ReadText(dir / "out/demo-plot.svg").find("<svg"), std::string::npos);
  const Sound in = ReadSound(dir / "out/demo-input.wav");
  const Sound out = ReadSound(dir / "out/demo-leveled.wav");
  ASSERT_EQ(in.channels, 2);
  ASSERT_EQ(in.rate, 48000);
  ASSERT_EQ(in.Frames(), 60 * 48000);
  ASSERT_EQ(out.Frames(), in.Frames());

  // The program's quiet speech runs 0-12 s and 32-44 s, its loud music
  // 12-26 s; windows that lie wholly inside those passages.
  auto mean = [](const Sound& s, std::initializer_list<double> ends) {
    double sum = 0;
    for (double e : ends) sum += ShortTerm(s, e);
    return sum / ends.size();
  };
  const std::initializer_list<double> quiet = {8, 10, 12, 40, 42, 44};
  const std::initializer_list<double> loud = {18, 20, 22, 24, 26};
  const double gapIn = mean(in, loud) - mean(in, quiet);
  const double gapOut = mean(out, loud) - mean(out, quiet);
  EXPECT_GT(gapIn, 20.0);  // the program is built with passages ~25 dB apart
  EXPECT_LT(gapOut, gapIn - 6.0) << "input gap " << gapIn << " LU, output gap " << gapOut;
}

// -------------------------------------------------------------------- help

TEST(TamborixHelp, EverySubcommandHasHelpNamingItsOptions) {
  TempDir dir;
  RunResult r = RunTool({"--help"}, dir.Path());
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"level", "measure", "demo"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  r = RunTool({"level", "--help"}, dir.Path());
  EXPECT_EQ(r.status, 0);
  for (const char* option :
       {"--off", "--mode", "--input-gain", "--output-gain", "--bypass-gain", "--front-trim",
        "--center-trim", "--back-trim", "--side-trim", "--side-pair", "--buffer-frames",
        "--keep-latency", "--format", "--plot", "--report", "--no-report", "--quiet",
        "--no-side-pair", "--no-dither", "--no-overwrite", "--quality", "--type"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  for (const char* command : {"measure", "demo"}) {
    r = RunTool({command, "--help"}, dir.Path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("Usage: tamborix ") + command), std::string::npos);
  }
  EXPECT_EQ(RunTool({}, dir.Path()).status, 2);
  EXPECT_EQ(RunTool({"frobnicate"}, dir.Path()).status, 2);
}

}  // namespace
}  // namespace cli_test
