// Delivery as a user meets it: tamborix level with a preset, a target or a
// ceiling on generated programs, measured on the file as written by
// libebur128 and by ffmpeg's ebur128 filter; the pure linear gain of
// --no-limit and the miss it reports; measure's verdicts and exit codes;
// the warm start; bad input refused before anything is read; memory
// that does not grow with the file; a percussive programme where the
// limiter works hard, lossless and lossy, met as it decodes; and --rate and
// --channels (BS.775's downmixes, an AC-3 stream's own levels, encoders'
// limits met by converting).
#include <ebur128.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
// ffmpeg's ebur128 filter reads true peaks by resampling to 192 kHz with a
// longer filter than libebur128's; it reads up to about 0.3 dB higher.
constexpr double kFfmpegPeakOffsetDb = 0.3;
// The tool's meter reads true peaks within 0.2 dB of libebur128's (its
// interpolator is longer; docs/loudness-meter.md).
constexpr double kMeterPeakAgreementDb = 0.2;

struct Measured {
  double integrated = NAN;  // LUFS
  double truePeak = NAN;    // dBTP
};

// libebur128 on a file as written (its own channel map covers 5.1).
Measured Libebur128(const std::string& path) {
  const Sound s = ReadSound(path);
  ebur128_state* st = ebur128_init(static_cast<unsigned>(s.channels), static_cast<unsigned>(s.rate),
                                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(st, s.samples.data(), static_cast<size_t>(s.Frames()));
  Measured m;
  if (ebur128_loudness_global(st, &m.integrated) != EBUR128_SUCCESS) m.integrated = NAN;
  double peak = 0;
  for (int c = 0; c < s.channels; ++c) {
    double p = 0;
    ebur128_true_peak(st, static_cast<unsigned>(c), &p);
    peak = std::max(peak, p);
  }
  m.truePeak = 20 * std::log10(peak);
  ebur128_destroy(&st);
  return m;
}

double After(const std::string& text, const std::string& key, size_t from) {
  const size_t at = text.find(key, from);
  if (at == std::string::npos) return NAN;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// ffmpeg's ebur128 filter in true-peak mode: the summary's I and Peak.
Measured Ffmpeg(const std::string& path, const std::string& dir) {
  const RunResult r = RunProgram({"ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af",
                                  "ebur128=peak=true", "-f", "null", "-"},
                                 dir, StdoutTo(kDiscardStdout));
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t summary = r.err.find("Summary:");
  EXPECT_NE(summary, std::string::npos) << r.err;
  return {After(r.err, "I:", summary), After(r.err, "Peak:", summary)};
}

uint32_t Step(uint32_t& x) { return x = x * 1664525u + 1013904223u; }
double Uniform(uint32_t& x) { return static_cast<double>(Step(x) >> 8) / 8388608.0 - 1.0; }

enum class Kind { kSpeech, kMusic };

// Speech-like: noise, low-passed, under syllables of 3 to 6 per second with
// a pause every few seconds. Music-like: chords struck every half second
// with a noisy attack, partials up to 7 kHz. In 5.1 the centre carries the
// program, the front pair and the back pair quieter copies of their own,
// the LFE a low tone.
Sound Program(Kind kind, int channels, double seconds, double peakDb, uint32_t seed) {
  const int64_t frames = static_cast<int64_t>(seconds * kRate);
  Sound s{channels, kRate, 0, std::vector<float>(static_cast<size_t>(frames) * channels)};
  uint32_t x = seed * 2654435761u + 7;
  const double level = std::pow(10.0, peakDb / 20.0);
  std::vector<double> low(static_cast<size_t>(channels), 0.0);
  double phase = 0;
  for (int64_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    for (int c = 0; c < channels; ++c) {
      double v = 0;
      if (kind == Kind::kSpeech) {
        low[c] += 0.25 * (Uniform(x) - low[c]);
        const double syllables = std::pow(std::fabs(std::sin(kPi * (4.0 + c * 0.3) * t)), 1.5);
        const double pause = std::fmod(t, 3.7) > 3.1 ? 0.02 : 1.0;
        v = 2.5 * low[c] * syllables * pause;
      } else {
        const double since = std::fmod(t, 0.5);
        const double strike = std::exp(-5.0 * since);
        const double noise = since < 0.01 ? Uniform(x) * (1 - since / 0.01) : 0.0;
        const double chord = std::sin(2 * kPi * 220.0 * t + c) + 0.7 * std::sin(2 * kPi * 277.2 * t) +
                             0.5 * std::sin(2 * kPi * 329.6 * t) + 0.2 * std::sin(2 * kPi * 7040.0 * t);
        v = 0.4 * strike * chord + 0.6 * noise;
      }
      if (channels == 6) {
        const double share[6] = {0.5, 0.5, 1.0, 0.0, 0.3, 0.3};
        v *= share[c];
        if (c == 3) v = 0.3 * std::sin(phase);
      }
      s.samples[f * channels + c] = static_cast<float>(level * v);
    }
    phase += 2 * kPi * 50.0 / kRate;
  }
  return s;
}

// A stereo 1 kHz sine at `dbfs` in both channels: after ITU-R BS.1770 (and
// EBU Tech 3341) it measures `dbfs` LUFS, and its true peak is `dbfs`.
Sound Sine(double dbfs, double seconds) {
  const int64_t frames = static_cast<int64_t>(seconds * kRate);
  Sound s{2, kRate, 0, std::vector<float>(static_cast<size_t>(frames) * 2)};
  const double a = std::pow(10.0, dbfs / 20.0);
  for (int64_t f = 0; f < frames; ++f) {
    s.samples[2 * f] = s.samples[2 * f + 1] =
        static_cast<float>(a * std::sin(2 * kPi * 1000.0 * f / kRate));
  }
  return s;
}

// Rows of a CSV text of plain fields (no quoting needed here).
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    std::vector<std::string> fields(1);
    for (char ch : line) {
      if (ch == ',') {
        fields.emplace_back();
      } else {
        fields.back() += ch;
      }
    }
    rows.push_back(fields);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return rows;
}

struct Preset {
  std::string name;
  double target, ceiling, tolerance;
};
// EBU R 128, ATSC A/85, AES TD1004 / Apple Podcasts, Spotify / YouTube.
const Preset kPresets[] = {
    {"podcast", -16, -1, 1},
    {"streaming", -14, -1, 1},
    {"ebu-r128", -23, -1, 0.5},
    {"atsc-a85", -24, -2, 2},
};

TEST(TamborixDelivery, EveryPresetIsMetOnGeneratedProgramsAsTwoMetersReadTheFile) {
  struct Case {
    std::string name;
    Sound program;
    std::vector<std::string> sox;  // or the input made by sox
    bool limits;                   // the streaming target needs the limiter
  };
  const Case programs[] = {
      {"speech-like stereo", Program(Kind::kSpeech, 2, 20, -12, 1), {}, false},
      {"loud music-like stereo", Program(Kind::kMusic, 2, 20, -0.5, 2), {}, true},
      {"quiet speech-like 5.1", Program(Kind::kSpeech, 6, 20, -40, 3), {}, false},
      {"loud music-like 5.1", Program(Kind::kMusic, 6, 20, -1, 4), {}, true},
      {"sox's pink noise 5.1, 24-bit FLAC", {},
       {"sox", "-n", "-r", "48000", "-c", "6", "-b", "24", "in.flac", "synth", "20", "pinknoise",
        "tremolo", "0.5", "80", "gain", "-8"},
       false},
  };
  TempDir dir;
  for (const Case& p : programs) {
    const std::string input = p.sox.empty() ? "in.wav" : "in.flac";
    if (p.sox.empty()) {
      WriteSound(dir / input, p.program);
    } else {
      ASSERT_EQ(RunProgram(p.sox, dir.Path(), StdoutTo(kDiscardStdout)).status, 0) << "sox";
    }
    for (const Preset& preset : kPresets) {
      SCOPED_TRACE(p.name + ", " + preset.name);
      const RunResult r =
          RunTool({"level", "--preset", preset.name, "--report", "json", input, "out.flac"},
                  dir.Path());
      ASSERT_EQ(r.status, 0) << r.err;
      const Measured ours = Libebur128(dir / "out.flac");
      EXPECT_NEAR(ours.integrated, preset.target, preset.tolerance);
      EXPECT_LE(ours.truePeak, preset.ceiling);
      const Measured ffmpeg = Ffmpeg("out.flac", dir.Path());
      EXPECT_NEAR(ffmpeg.integrated, preset.target, preset.tolerance);
      EXPECT_NEAR(ffmpeg.integrated, ours.integrated, 0.1);
      EXPECT_LE(ffmpeg.truePeak, preset.ceiling + kFfmpegPeakOffsetDb);
      // The report tells what the file holds.
      const size_t delivery = r.out.find("\"delivery\"");
      ASSERT_NE(delivery, std::string::npos) << r.out;
      EXPECT_NEAR(JsonNumber(r.out, "achieved_lufs", delivery), ours.integrated, 0.01);
      EXPECT_NEAR(JsonNumber(r.out, "true_peak_dbtp", delivery), ours.truePeak,
                  kMeterPeakAgreementDb);
      EXPECT_NE(r.out.find("\"met\": true", delivery), std::string::npos) << r.out;
      if (p.limits && preset.name == "streaming") {
        EXPECT_GT(JsonNumber(r.out, "limited_frames", delivery), 0) << r.out;
      }
    }
  }
}

// A loud, peaky program leveled to the streaming target: the limiter meets
// it; without the limiter the file is the leveled stream times one gain,
// the gain that puts its true peak at the ceiling, and the report names the
// miss.
TEST(TamborixDelivery, WithoutTheLimiterOneLinearGainMeetsTheCeilingAndTheMissIsReported) {
  TempDir dir;
  WriteSound(dir / "in.wav", Program(Kind::kMusic, 2, 20, -0.5, 5));
  ASSERT_EQ(RunTool({"level", "--no-report", "in.wav", "leveled.wav"}, dir.Path()).status, 0);
  const Measured leveled = Libebur128(dir / "leveled.wav");
  ASSERT_GT(-14 - leveled.integrated, -1 - leveled.truePeak + 1.0)
      << "the program must need more gain than its peaks allow";

  const RunResult limited =
      RunTool({"level", "--preset", "streaming", "in.wav", "limited.wav"}, dir.Path());
  ASSERT_EQ(limited.status, 0) << limited.err;
  EXPECT_NEAR(Libebur128(dir / "limited.wav").integrated, -14, 1);
  EXPECT_LE(Libebur128(dir / "limited.wav").truePeak, -1);
  EXPECT_NE(limited.out.find("limiter on, up to"), std::string::npos) << limited.out;
  EXPECT_NE(limited.out.find(": met\n"), std::string::npos) << limited.out;
  // The same bits again, on one core (the file read and written in line).
  RunOptions oneCore;
  oneCore.oneCore = true;
  ASSERT_EQ(RunTool({"level", "--preset", "streaming", "in.wav", "again.wav"}, dir.Path(), oneCore)
                .status,
            0);
  EXPECT_EQ(ReadSound(dir / "again.wav").samples, ReadSound(dir / "limited.wav").samples);

  for (const bool strict : {false, true}) {
    std::vector<std::string> args = {"level", "--preset", "streaming", "--no-limit", "--report",
                                     "json", "in.wav", "linear.wav"};
    if (strict) args.insert(args.begin() + 1, "--strict");
    const RunResult r = RunTool(args, dir.Path());
    EXPECT_EQ(r.status, strict ? 3 : 0) << r.err;

    const Sound in = ReadSound(dir / "leveled.wav"), out = ReadSound(dir / "linear.wav");
    ASSERT_EQ(out.samples.size(), in.samples.size());
    const double gainDb = -1 - leveled.truePeak;  // the ceiling allows this much
    const double gain = std::pow(10.0, JsonNumber(r.out, "gain_db") / 20.0);
    EXPECT_NEAR(JsonNumber(r.out, "gain_db"), gainDb, kMeterPeakAgreementDb);
    for (size_t i = 0; i < in.samples.size(); i += 101) {
      EXPECT_NEAR(out.samples[i], in.samples[i] * gain, 1e-3 * std::fabs(in.samples[i]) + 1e-7);
    }
    const Measured m = Libebur128(dir / "linear.wav");
    EXPECT_LE(m.truePeak, -1);
    EXPECT_GT(m.truePeak, -1 - kMeterPeakAgreementDb);
    EXPECT_NEAR(JsonNumber(r.out, "missed_by_lu"), -14 - m.integrated, 0.01);
    EXPECT_NE(r.out.find("\"met\": false"), std::string::npos) << r.out;
  }
  const RunResult text =
      RunTool({"level", "--preset", "streaming", "--no-limit", "in.wav", "linear.wav"}, dir.Path());
  char miss[64];
  std::snprintf(miss, sizeof miss, "missed, %.1f LU under the target",
                -14 - Libebur128(dir / "linear.wav").integrated);
  EXPECT_NE(text.out.find(miss), std::string::npos) << text.out;

  // In a batch the missed target gives 3 under --strict, and a file that
  // failed 4: the higher wins.
  EXPECT_EQ(RunTool({"level", "--preset", "streaming", "--no-limit", "--strict", "in.wav",
                     "--out-dir", "batch"},
                    dir.Path())
                .status,
            3);
  WriteText(dir / "broken.wav", "not a sound file");
  EXPECT_EQ(RunTool({"level", "--preset", "streaming", "--no-limit", "--strict", "in.wav",
                     "broken.wav", "--out-dir", "batch2"},
                    dir.Path())
                .status,
            4);

  const RunResult csv = RunTool(
      {"level", "--preset", "streaming", "--no-limit", "--report", "csv", "in.wav", "linear.wav"},
      dir.Path());
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')).find("input,output,"), 0u) << csv.out;
  EXPECT_NE(csv.out.find(",streaming,-14.00,-1.00,"), std::string::npos) << csv.out;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2);
}

TEST(TamborixDelivery, MeasureGivesAVerdictPerRequirementAndTheExitStatusOfTheWorst) {
  TempDir dir;
  WriteSound(dir / "at-16.wav", Sine(-16, 5));
  WriteSound(dir / "at-18.5.wav", Sine(-18.5, 5));
  WriteSound(dir / "at-23.wav", Sine(-23, 5));
  WriteSound(dir / "hot.wav", Sine(-0.5, 5));
  WriteSound(dir / "short.wav", Sine(-16, 0.3));
  struct Case {
    std::vector<std::string> files;
    std::string preset;
    int status;
  };
  const Case cases[] = {
      {{"at-16.wav"}, "podcast", 0},
      {{"at-23.wav"}, "ebu-r128", 0},
      {{"at-23.wav"}, "atsc-a85", 0},
      {{"at-16.wav", "at-18.5.wav"}, "podcast", 3},
      {{"hot.wav"}, "podcast", 3},
      {{"short.wav"}, "podcast", 3},
      {{"at-16.wav", "missing.wav"}, "podcast", 4},
      {{"at-18.5.wav", "missing.wav"}, "podcast", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files[0] + " " + c.preset);
    std::vector<std::string> args = {"measure", "--preset", c.preset};
    args.insert(args.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(RunTool(args, dir.Path()).status, c.status);
  }

  // The margins, by the sines' known loudness: -18.5 LUFS is 2.5 LU under
  // -16, 1.5 outside the tolerance; -0.5 dBTP is 0.5 dB over -1.
  const RunResult json = RunTool({"measure", "--preset", "podcast", "--report", "json", "at-16.wav",
                                  "at-18.5.wav", "hot.wav", "short.wav"},
                                 dir.Path());
  const size_t verdicts = json.out.find("\"verdicts\"");
  ASSERT_NE(verdicts, std::string::npos) << json.out;
  const size_t first = json.out.find("at-16.wav", verdicts);
  const size_t second = json.out.find("at-18.5.wav", verdicts);
  const size_t hot = json.out.find("hot.wav", verdicts);
  const size_t shortOne = json.out.find("short.wav", verdicts);
  EXPECT_NEAR(JsonNumber(json.out, "loudness_margin_lu", first), 1.0, 0.05);
  EXPECT_NEAR(JsonNumber(json.out, "true_peak_margin_db", first), 15.0, 0.05);
  EXPECT_NEAR(JsonNumber(json.out, "loudness_margin_lu", second), -1.5, 0.05);
  EXPECT_NEAR(JsonNumber(json.out, "true_peak_margin_db", hot), -0.5, 0.05);
  EXPECT_NE(json.out.find("\"measurable\": false", shortOne), std::string::npos) << json.out;

  const RunResult text =
      RunTool({"measure", "--preset", "podcast", "at-18.5.wav", "hot.wav"}, dir.Path());
  EXPECT_NE(text.out.find("at-18.5.wav  podcast: target -16.0 LUFS +-1.0 LU"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("loudness fail (1.5 LU outside the tolerance)"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("true peak fail (0.5 dB over the ceiling): FAIL"), std::string::npos)
      << text.out;

  const RunResult csv = RunTool(
      {"measure", "--preset", "ebu-r128", "--report", "csv", "at-23.wav", "at-16.wav"}, dir.Path());
  EXPECT_EQ(csv.status, 3);
  const std::vector<std::vector<std::string>> rows = CsvRows(csv.out);
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  const std::vector<std::string> expectHeader = {
      "file", "channels", "sample_rate", "frames", "integrated_lufs", "loudness_range_lu",
      "sample_peak_dbfs", "true_peak_dbtp", "momentary_max_lufs", "short_term_max_lufs",
      "preset", "target_lufs", "tolerance_lu",
      "ceiling_dbtp", "loudness", "loudness_margin_lu", "true_peak", "true_peak_margin_db",
      "verdict", "error"};
  EXPECT_EQ(rows[0], expectHeader);
  struct Row {
    std::string file;
    double integrated, loudnessMargin, peakMargin;
    std::string loudness, verdict;
  };
  const Row expected[] = {{"at-23.wav", -23, 0.5, 22, "pass", "pass"},
                          {"at-16.wav", -16, -6.5, 15, "fail", "fail"}};
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<std::string>& row = rows[i + 1];
    ASSERT_EQ(row.size(), expectHeader.size()) << csv.out;
    EXPECT_EQ(row[0], expected[i].file);
    EXPECT_EQ(row[2], "48000");
    EXPECT_EQ(row[3], "240000");
    const auto cell = [&](const std::string& column) {
      const auto at = std::find(expectHeader.begin(), expectHeader.end(), column);
      return row[static_cast<size_t>(at - expectHeader.begin())];
    };
    EXPECT_NEAR(std::stod(cell("integrated_lufs")), expected[i].integrated, 0.05);
    // A steady tone: its loudest 400 ms and 3 s read its integrated loudness.
    EXPECT_NEAR(std::stod(cell("momentary_max_lufs")), expected[i].integrated, 0.05);
    EXPECT_NEAR(std::stod(cell("short_term_max_lufs")), expected[i].integrated, 0.05);
    EXPECT_EQ(cell("preset"), "ebu-r128");
    EXPECT_EQ(std::stod(cell("target_lufs")), -23);
    EXPECT_EQ(std::stod(cell("tolerance_lu")), 0.5);
    EXPECT_EQ(std::stod(cell("ceiling_dbtp")), -1);
    EXPECT_EQ(cell("loudness"), expected[i].loudness);
    EXPECT_NEAR(std::stod(cell("loudness_margin_lu")), expected[i].loudnessMargin, 0.05);
    EXPECT_EQ(cell("true_peak"), "pass");
    EXPECT_NEAR(std::stod(cell("true_peak_margin_db")), expected[i].peakMargin, 0.05);
    EXPECT_EQ(cell("verdict"), expected[i].verdict);
  }
}

// EBU R 128 supplement 1 (short-form content): a maximum short-term
// loudness of -18 LUFS as a third verdict; delivery aims at the target and
// the ceiling as ebu-r128 does and reports the short-term verdict.
TEST(TamborixDelivery, TheShortFormPresetJudgesTheLoudestThreeSeconds) {
  TempDir dir;
  WriteSound(dir / "steady.wav", Sine(-23, 10));
  // 30 s at -25.5 LUFS, then 5 s at -17: integrated -22.8 LUFS (inside
  // -23 +-0.5), the loudest 3 s at -17, 1 LU over the limit.
  Sound burst = Sine(-25.5, 30);
  const Sound loud = Sine(-17, 5);
  burst.samples.insert(burst.samples.end(), loud.samples.begin(), loud.samples.end());
  WriteSound(dir / "burst.wav", burst);

  const RunResult json = RunTool({"measure", "--preset", "ebu-r128-s1", "--report", "json",
                                  "steady.wav", "burst.wav"},
                                 dir.Path());
  EXPECT_EQ(json.status, 3) << json.err;
  const size_t verdicts = json.out.find("\"verdicts\"");
  ASSERT_NE(verdicts, std::string::npos) << json.out;
  const size_t steady = json.out.find("steady.wav", verdicts);
  const size_t loudOne = json.out.find("burst.wav", verdicts);
  EXPECT_NEAR(JsonNumber(json.out, "short_term_margin_lu", steady), 5.0, 0.05) << json.out;
  EXPECT_NE(json.out.find("\"pass\": true", steady), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"loudness_pass\": true", loudOne), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"short_term_pass\": false", loudOne), std::string::npos) << json.out;
  EXPECT_NEAR(JsonNumber(json.out, "short_term_margin_lu", loudOne), -1.0, 0.05) << json.out;
  const RunResult text =
      RunTool({"measure", "--preset", "ebu-r128-s1", "burst.wav"}, dir.Path());
  EXPECT_NE(text.out.find("short-term at most -18.0 LUFS"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("short-term fail (1.0 LU over the limit): FAIL"), std::string::npos)
      << text.out;

  // Leveling off: the output is the input times delivery's one gain, so its
  // loudest 3 s read -17 LUFS plus that gain.
  for (const bool strict : {false, true}) {
    std::vector<std::string> args = {"level", "--off", "--preset", "ebu-r128-s1", "--report",
                                     "json", "burst.wav", "out.wav"};
    if (strict) args.insert(args.begin() + 1, "--strict");
    const RunResult r = RunTool(args, dir.Path());
    EXPECT_EQ(r.status, strict ? 3 : 0) << r.err;
    const size_t delivery = r.out.find("\"delivery\"");
    ASSERT_NE(delivery, std::string::npos) << r.out;
    const double gain = JsonNumber(r.out, "gain_db", delivery);
    EXPECT_NEAR(JsonNumber(r.out, "achieved_lufs", delivery), -23, 0.1) << r.out;
    EXPECT_NEAR(JsonNumber(r.out, "short_term_margin_lu", delivery), -18 - (-17 + gain), 0.05)
        << r.out;
    EXPECT_NE(r.out.find("\"met\": false", delivery), std::string::npos) << r.out;
  }
  const RunResult line =
      RunTool({"level", "--off", "--preset", "ebu-r128-s1", "burst.wav", "out.wav"}, dir.Path());
  EXPECT_NE(line.out.find("LU over its limit"), std::string::npos) << line.out;
}

// Loudness (BS.1770 momentary blocks averaged) of frames [from, to).
double SpanLoudness(const Sound& s, double from, double to) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(s.channels), static_cast<unsigned>(s.rate),
                                   EBUR128_MODE_I);
  const int64_t a = static_cast<int64_t>(from * s.rate), b = static_cast<int64_t>(to * s.rate);
  ebur128_add_frames_float(st, s.samples.data() + a * s.channels, static_cast<size_t>(b - a));
  double v = NAN;
  ebur128_loudness_global(st, &v);
  ebur128_destroy(&st);
  return v;
}

// A steady quiet program: without a warm start its first seconds come out
// quieter than the rest while the leveler's gains rise; with one they come
// out as leveled as the rest. Leveling off, the warm start changes nothing
// at all: the second feeding is aligned exactly as a normal run.
TEST(TamborixDelivery, AWarmStartLevelsTheOpeningLikeTheRestAndKeepsTheAlignment) {
  TempDir dir;
  const Sound program = Program(Kind::kSpeech, 2, 20, -38, 6);
  WriteSound(dir / "in.wav", program);
  ASSERT_EQ(RunTool({"level", "--no-report", "in.wav", "cold.wav"}, dir.Path()).status, 0);
  const RunResult warm =
      RunTool({"level", "--warm-start", "10", "in.wav", "warm.wav"}, dir.Path());
  ASSERT_EQ(warm.status, 0) << warm.err;
  EXPECT_NE(warm.out.find("warm start 10.0 s"), std::string::npos) << warm.out;
  const Sound cold = ReadSound(dir / "cold.wav"), hot = ReadSound(dir / "warm.wav");
  ASSERT_EQ(hot.Frames(), program.Frames());
  const double coldRise = SpanLoudness(cold, 12, 18) - SpanLoudness(cold, 0, 3);
  const double warmRise = SpanLoudness(hot, 12, 18) - SpanLoudness(hot, 0, 3);
  EXPECT_GT(coldRise, 3.0);
  EXPECT_LT(std::fabs(warmRise), 1.0);
  EXPECT_GT(coldRise - warmRise, 3.0);

  for (const char* buffer : {"480", "37"}) {
    ASSERT_EQ(RunTool({"level", "--no-report", "--off", "--buffer-frames", buffer, "in.wav",
                       "off.wav"},
                      dir.Path())
                  .status,
              0);
    ASSERT_EQ(RunTool({"level", "--no-report", "--off", "--buffer-frames", buffer,
                       "--warm-start", "2.5", "in.wav", "off-warm.wav"},
                      dir.Path())
                  .status,
              0);
    EXPECT_EQ(ReadSound(dir / "off-warm.wav").samples, ReadSound(dir / "off.wav").samples);
  }
}

TEST(TamborixDelivery, BadRequestsAreRefusedBeforeTheInputIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--preset", "loud"}, "known presets: podcast, streaming, ebu-r128, ebu-r128-s1, atsc-a85"},
      {{"--target", "-71"}, "-70 to 0 LUFS"},
      {{"--target", "3"}, "-70 to 0 LUFS"},
      {{"--true-peak", "-20.5"}, "-20 to 0 dBTP"},
      {{"--true-peak", "1"}, "-20 to 0 dBTP"},
      {{"--warm-start", "90"}, "0 to 60 s"},
      {{"--no-limit"}, "--no-limit needs"},
  };
  TempDir dir;
  // The input does not exist: a refusal that names the option shows that
  // nothing was opened first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"level"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"missing.wav", "out.wav"});
    const RunResult r = RunTool(args, dir.Path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("missing.wav"), std::string::npos) << r.err;
  }
  EXPECT_EQ(RunTool({"measure", "--preset", "loud", "missing.wav"}, dir.Path()).status, 2);
  EXPECT_TRUE(dir.Names().empty());

  // Two passes need a file that reads the same twice.
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  const RunResult pipe = RunTool({"level", "--preset", "podcast", "pipe.wav", "out.wav"}, dir.Path());
  EXPECT_EQ(pipe.status, 2);
  EXPECT_NE(pipe.err.find("not a regular file"), std::string::npos) << pipe.err;
  EXPECT_EQ(RunTool({"level", "--warm-start", "1", "-", "out.wav"}, dir.Path()).status, 2);
}

// Under 400 ms there is no gating block: no gain, a warning, exit 0 (and 3
// under --strict); the file is what leveling alone writes.
TEST(TamborixDelivery, AFileTooShortToMeasureGetsNoGainAndAWarning) {
  TempDir dir;
  WriteSound(dir / "in.wav", Sine(-30, 0.3));
  ASSERT_EQ(RunTool({"level", "--no-report", "in.wav", "plain.wav"}, dir.Path()).status, 0);
  const RunResult r = RunTool({"level", "--preset", "podcast", "in.wav", "out.wav"}, dir.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("too short for an integrated loudness"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("no gain"), std::string::npos) << r.out;
  EXPECT_EQ(ReadSound(dir / "out.wav").samples, ReadSound(dir / "plain.wav").samples);
  EXPECT_EQ(
      RunTool({"level", "--preset", "podcast", "--strict", "in.wav", "out.wav"}, dir.Path()).status,
      3);
}

// Both passes stream the file: the resident memory of a run over a file
// 30 times longer stays within a few megabytes of the short run's.
TEST(TamborixDelivery, MemoryDoesNotGrowWithTheFilesLength) {
  TempDir dir;
  const Sound piece = Program(Kind::kMusic, 2, 10, -6, 7);
  WriteSound(dir / "short.wav", piece, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open((dir / "long.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 30; ++i) sf_writef_float(f, piece.samples.data(), piece.Frames());
    sf_close(f);
  }
  long rss[2] = {0, 0};
  const char* names[2] = {"short.wav", "long.wav"};
  for (int i = 0; i < 2; ++i) {
    const RunResult r =
        RunTool({"level", "--preset", "streaming", names[i], "out.flac"}, dir.Path(), StdoutTo(kDiscardStdout));
    ASSERT_EQ(r.status, 0) << r.err;
    rss[i] = r.maxRssKb;
  }
  // The long file as floats would be 115 MB.
  EXPECT_LT(rss[1], rss[0] + 8 * 1024) << "short " << rss[0] << " KB, long " << rss[1] << " KB";
}

// Vorbis moves peaks and loudness when it encodes: the verdict and the
// report are of the file as it decodes, not of what was handed to it.
TEST(TamborixDelivery, ALossyOutputIsJudgedAsItDecodes) {
  TempDir dir;
  WriteSound(dir / "in.wav", Program(Kind::kSpeech, 2, 10, -6, 8));
  const RunResult r = RunTool({"level", "--preset", "streaming", "--report", "json", "in.wav",
                               "out.ogg"},
                              dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Measured decoded = Libebur128(dir / "out.ogg");
  const size_t delivery = r.out.find("\"delivery\"");
  EXPECT_NEAR(JsonNumber(r.out, "achieved_lufs", delivery), decoded.integrated, 0.01);
  EXPECT_NEAR(JsonNumber(r.out, "true_peak_dbtp", delivery), decoded.truePeak, 0.01);
  EXPECT_NEAR(JsonNumber(r.out, "true_peak_dbtp", r.out.find("\"output\"")), decoded.truePeak,
              0.01);
  const bool met = r.out.find("\"met\": true", delivery) != std::string::npos;
  EXPECT_EQ(met, decoded.truePeak <= -1 && std::fabs(decoded.integrated + 14) <= 1) << r.out;
}

// Percussive: a noise hit every half second decaying in 6 ms, over chords
// struck every 2 s and a steady 9 kHz tone, peaks at -10.5 dBFS, about -31
// LUFS: leveled to -16 or -14 LUFS the limiter takes 8 to 12 dB off most of
// the time, and part of every raise of the gain.
Sound Percussive(double seconds) {
  const int64_t frames = static_cast<int64_t>(seconds * kRate);
  Sound s{2, kRate, 0, std::vector<float>(static_cast<size_t>(frames) * 2)};
  uint32_t x = 5;
  std::vector<double> v(static_cast<size_t>(frames));
  double largest = 0;
  for (int64_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const double since = std::fmod(t, 0.5), struck = std::fmod(t, 2.0);
    const double hit = since < 0.03 ? Uniform(x) * std::exp(-since / 0.006) : 0.0;
    const double chord = std::exp(-1.5 * struck) *
                         (std::sin(2 * kPi * 110 * t) + 0.6 * std::sin(2 * kPi * 164.8 * t) +
                          0.5 * std::sin(2 * kPi * 220 * t));
    v[f] = hit + 0.02 * chord + 0.035 * std::sin(2 * kPi * 9000 * t);
    largest = std::max(largest, std::fabs(v[f]));
  }
  const double scale = std::pow(10.0, -10.5 / 20) / largest;
  for (int64_t f = 0; f < frames; ++f) {
    s.samples[2 * f] = static_cast<float>(scale * v[f]);
    s.samples[2 * f + 1] = static_cast<float>(0.9 * scale * v[f]);
  }
  return s;
}

// Where the limiter works hard, lossless and lossy: the gain found by
// trials, the ceiling brought down where a meter or a codec reads peaks
// over it; met as the tool reads the file decoded, as libebur128 reads it
// (where libsndfile decodes it) and as ffmpeg's ebur128 filter reads it,
// with the passes reported.
TEST(TamborixDelivery, WhereTheLimiterWorksHardEveryOutputMeetsBothNumbersAsItDecodes) {
  struct Case {
    const char* preset;
    double target;
    const char* output;
    bool lossy, sndfileReads;
  };
  const Case cases[] = {
      {"podcast", -16, "out.flac", false, true}, {"podcast", -16, "out.mp3", true, true},
      {"podcast", -16, "out.m4a", true, false},  {"streaming", -14, "out.opus", true, true},
      {"streaming", -14, "out.ogg", true, true},
      // libsndfile's Opus under podcast once decoded over full scale.
      {"podcast", -16, "out.opus", true, true},
  };
  TempDir dir;
  WriteSound(dir / "in.wav", Percussive(12));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " to " + c.output);
    const RunResult r = RunTool({"level", "--preset", c.preset, "--strict", "--report", "json",
                                 "in.wav", c.output},
                                dir.Path());
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const size_t d = r.out.find("\"delivery\"");
    ASSERT_NE(d, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"met\": true", d), std::string::npos) << r.out;
    const double lufs = JsonNumber(r.out, "achieved_lufs", d);
    const double peak = JsonNumber(r.out, "true_peak_dbtp", d);
    EXPECT_NEAR(lufs, c.target, 1.0);
    EXPECT_LE(peak, -1.0);
    // The limiter worked hard, and trials found the gain.
    EXPECT_GT(JsonNumber(r.out, "max_reduction_db", d), 6) << r.out;
    EXPECT_GE(JsonNumber(r.out, "trials", d), 2) << r.out;
    EXPECT_EQ(JsonNumber(r.out, "passes", d),
              1 + JsonNumber(r.out, "trials", d) + JsonNumber(r.out, "writes", d));
    EXPECT_LE(JsonNumber(r.out, "passes", d), 10);
    EXPECT_NE(r.out.find("\"passes_why\": [\"1 measuring", d), std::string::npos) << r.out;
    if (c.sndfileReads) {
      const Measured ours = Libebur128(dir / c.output);
      EXPECT_NEAR(ours.integrated, lufs, 0.05);
      EXPECT_NEAR(ours.truePeak, peak, kMeterPeakAgreementDb);
    }
    const Measured ffmpeg = Ffmpeg(c.output, dir.Path());
    EXPECT_NEAR(ffmpeg.integrated, c.target, 1.0);
    EXPECT_NEAR(ffmpeg.integrated, lufs, 0.1);
    // docs/delivery.md: ffmpeg's interpolator reads up to 0.4 dB higher on
    // material rich in high frequencies.
    EXPECT_LE(ffmpeg.truePeak, -1.0 + 0.4);
    if (c.lossy) {
      // What was handed to the encoder is reported beside what decodes.
      EXPECT_FALSE(std::isnan(JsonNumber(r.out, "encoded_true_peak_dbtp", d))) << r.out;
      // The encode kept is one of those written.
      EXPECT_GE(JsonNumber(r.out, "kept", d), 1) << r.out;
      EXPECT_LE(JsonNumber(r.out, "kept", d), JsonNumber(r.out, "writes", d)) << r.out;
    }
  }
}

// No number of passes makes -3 LUFS under a ceiling of -20 dBTP: the
// search stops where more gain buys no loudness, the file holds the
// ceiling, and the verdict says missed and by how much.
TEST(TamborixDelivery, ATargetTheCeilingForbidsIsReportedMissed) {
  TempDir dir;
  WriteSound(dir / "in.wav", Percussive(6));
  const RunResult r = RunTool({"level", "--target", "-3", "--true-peak", "-20", "--strict",
                               "in.wav", "out.flac"},
                              dir.Path());
  EXPECT_EQ(r.status, 3) << r.err << r.out;
  EXPECT_NE(r.out.find("missed, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LU under the target"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("more gain buys no loudness"), std::string::npos) << r.out;
  const Measured written = Libebur128(dir / "out.flac");
  EXPECT_LT(written.integrated, -10);
  EXPECT_LE(written.truePeak, -20 + kMeterPeakAgreementDb);
}

// The amplitude of the sine of `hz` (a whole number of cycles in the file)
// in one channel.
double ToneAmplitude(const Sound& s, int channel, double hz) {
  double re = 0, im = 0;
  for (int64_t f = 0; f < s.Frames(); ++f) {
    const double w = 2 * kPi * hz * f / s.rate;
    re += s.At(f, channel) * std::cos(w);
    im += s.At(f, channel) * std::sin(w);
  }
  return 2 * std::hypot(re, im) / s.Frames();
}

// A 5.1 file (WAV order FL FR FC LFE BL BR) with a tone of its own on each
// channel, 0.1 in amplitude.
constexpr double kToneHz[6] = {500, 700, 1000, 60, 1300, 1700};
Sound SurroundTones(double seconds) {
  const int64_t frames = static_cast<int64_t>(seconds * kRate);
  Sound s{6, kRate, 0, std::vector<float>(static_cast<size_t>(frames) * 6)};
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 6; ++c) {
      s.samples[f * 6 + c] = static_cast<float>(0.1 * std::sin(2 * kPi * kToneHz[c] * f / kRate));
    }
  }
  return s;
}

// --channels: ITU-R BS.775's downmixes, each input channel's tone found in
// the output at its coefficient (leveling off, so the output is the mix).
TEST(TamborixConversion, TheDownmixesGiveEachChannelItsCoefficient) {
  // BS.775's -3 dB and -6 dB: 1/sqrt(2) and 1/2.
  const double h = std::sqrt(0.5), q = 0.5;
  struct Case {
    const char* channels;
    // the gain of each input channel (FL FR FC LFE BL BR) into each output channel
    std::vector<std::vector<double>> gains;
  };
  const Case cases[] = {
      {"2", {{1, 0, h, 0, h, 0}, {0, 1, h, 0, 0, h}}},
      {"1", {{h, h, 1, 0, q, q}}},
  };
  TempDir dir;
  WriteSound(dir / "s51.wav", SurroundTones(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--channels ") + c.channels);
    const RunResult r = RunTool({"level", "--off", "--no-report", "--format", "float",
                                 "--channels", c.channels, "s51.wav", "out.wav"},
                                dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = ReadSound(dir / "out.wav");
    ASSERT_EQ(out.channels, static_cast<int>(c.gains.size()));
    ASSERT_EQ(out.Frames(), kRate);
    for (size_t o = 0; o < c.gains.size(); ++o) {
      for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(ToneAmplitude(out, static_cast<int>(o), kToneHz[k]), 0.1 * c.gains[o][k], 1e-4)
            << "output " << o << ", input " << k;
      }
    }
  }
  // 7.1 (WAV order FL FR FC LFE BL BR SL SR): the side and the back pair
  // each as 5.1's surrounds.
  const double hz71[8] = {500, 700, 1000, 60, 1300, 1700, 1900, 2300};
  Sound s71{8, kRate, 0, std::vector<float>(8 * kRate)};
  for (int f = 0; f < kRate; ++f) {
    for (int k = 0; k < 8; ++k) {
      s71.samples[8 * f + k] = static_cast<float>(0.1 * std::sin(2 * kPi * hz71[k] * f / kRate));
    }
  }
  WriteSound(dir / "s71.wav", s71);
  ASSERT_EQ(RunTool({"level", "--off", "--no-report", "--format", "float", "--channels", "2",
                     "s71.wav", "from71.wav"},
                    dir.Path()).status, 0);
  const Sound from71 = ReadSound(dir / "from71.wav");
  const double into71[2][8] = {{1, 0, h, 0, h, 0, h, 0}, {0, 1, h, 0, 0, h, 0, h}};
  for (int o = 0; o < 2; ++o) {
    for (int k = 0; k < 8; ++k) {
      EXPECT_NEAR(ToneAmplitude(from71, o, hz71[k]), 0.1 * into71[o][k], 1e-4)
          << "7.1, output " << o << ", input " << k;
    }
  }
  // Stereo into mono: each side at -3 dB.
  Sound stereo{2, kRate, 0, std::vector<float>(2 * kRate)};
  for (int f = 0; f < kRate; ++f) {
    stereo.samples[2 * f] = static_cast<float>(0.1 * std::sin(2 * kPi * 500.0 * f / kRate));
    stereo.samples[2 * f + 1] = static_cast<float>(0.1 * std::sin(2 * kPi * 700.0 * f / kRate));
  }
  WriteSound(dir / "st.wav", stereo);
  ASSERT_EQ(RunTool({"level", "--off", "--no-report", "--format", "float", "--channels", "1",
                     "st.wav", "mono.wav"},
                    dir.Path()).status, 0);
  const Sound mono = ReadSound(dir / "mono.wav");
  EXPECT_NEAR(ToneAmplitude(mono, 0, 500), 0.1 * h, 1e-4);
  EXPECT_NEAR(ToneAmplitude(mono, 0, 700), 0.1 * h, 1e-4);
  // An AC-3 stream's own mix levels win: centre at -3 dB, surrounds at
  // -6 dB into each side, and the mono mix is the stereo one's sides at
  // -3 dB each.
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", "s51.wav", "-c:a", "ac3", "-b:a", "448k",
                        "-center_mixlev", "0.707", "-surround_mixlev", "0.5", "s51.ac3"},
                       dir.Path(), StdoutTo(kDiscardStdout)).status, 0);
  const double c = 0.707, s = 0.5;
  const Case ac3[] = {
      {"2", {{1, 0, c, 0, s, 0}, {0, 1, c, 0, 0, s}}},
      {"1", {{h, h, 2 * c * h, 0, s * h, s * h}}},
  };
  for (const Case& k : ac3) {
    SCOPED_TRACE(std::string("AC-3, --channels ") + k.channels);
    const RunResult r = RunTool({"level", "--off", "--no-report", "--format", "float",
                                 "--channels", k.channels, "s51.ac3", "ac3.wav"},
                                dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("downmixed with its own levels"), std::string::npos) << r.err;
    const Sound out = ReadSound(dir / "ac3.wav");
    for (size_t o = 0; o < k.gains.size(); ++o) {
      for (int i = 0; i < 6; ++i) {
        // AC-3 is lossy, and its frames pad the end.
        EXPECT_NEAR(ToneAmplitude(out, static_cast<int>(o), kToneHz[i]), 0.1 * k.gains[o][i], 3e-3)
            << "output " << o << ", input " << i;
      }
    }
  }
  // Upmixing is refused.
  const RunResult up = RunTool({"level", "--channels", "2", "mono.wav", "up.wav"}, dir.Path());
  EXPECT_EQ(up.status, 2);
  EXPECT_NE(up.err.find("does not upmix"), std::string::npos) << up.err;
}

// Encoders' limits: refused with the option that converts to them; with it,
// the delivery is met as the file decodes, at the encoder's rate and
// channels, aligned with the input.
TEST(TamborixConversion, AFileTheEncoderCannotTakeIsConvertedAndDelivered) {
  TempDir dir;
  Sound p44 = Program(Kind::kSpeech, 2, 8, -12, 11);
  p44.rate = 44100;  // the same samples, read as 44.1 kHz
  WriteSound(dir / "p44.wav", p44);
  WriteSound(dir / "s51.wav", Program(Kind::kMusic, 6, 8, -6, 12));
  struct Case {
    const char* input;
    const char* preset;
    double target;
    const char* output;
    std::vector<std::string> convert;  // the options
    const char* refusalNames;          // what the refusal without them names
    int channels, rate;
  };
  // The same through FFmpeg's reader: a 5.1 Matroska file and an AAC file.
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", "s51.wav", "-c:a", "flac", "s51.mkv"},
                       dir.Path(), StdoutTo(kDiscardStdout)).status, 0);
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", "p44.wav", "-c:a", "aac", "p44.m4a"},
                       dir.Path(), StdoutTo(kDiscardStdout)).status, 0);
  const Case cases[] = {
      {"p44.wav", "streaming", -14, "out.opus", {"--rate", "48000"}, "--rate 48000", 2, 48000},
      {"s51.wav", "podcast", -16, "out.mp3", {"--channels", "2"}, "--channels 1|2", 2, 48000},
      {"s51.wav", "podcast", -16, "mono.mp3", {"--channels", "1"}, "--channels 1|2", 1, 48000},
      {"p44.m4a", "streaming", -14, "m4a.opus", {"--rate", "48000"}, "--rate 48000", 2, 48000},
      {"s51.mkv", "podcast", -16, "mkv.mp3", {"--channels", "2"}, "--channels 1|2", 2, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.output);
    const RunResult refused = RunTool({"level", "--preset", c.preset, c.input, c.output},
                                      dir.Path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(c.refusalNames), std::string::npos) << refused.err;
    std::vector<std::string> args = {"level", "--preset", c.preset, "--strict", "--report", "json"};
    args.insert(args.end(), c.convert.begin(), c.convert.end());
    args.insert(args.end(), {c.input, c.output});
    const RunResult r = RunTool(args, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const Sound out = ReadSound(dir / c.output);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.rate, c.rate);
    const Measured ffmpeg = Ffmpeg(c.output, dir.Path());
    EXPECT_NEAR(ffmpeg.integrated, c.target, 1.0);
    EXPECT_LE(ffmpeg.truePeak, -1.0 + 0.4);
    const size_t d = r.out.find("\"delivery\"");
    EXPECT_NEAR(JsonNumber(r.out, "achieved_lufs", d), ffmpeg.integrated, 0.1);
  }
  // Into a container through FFmpeg's encoder: downmixed before delivery,
  // so the encoder is handed mono, and the file measures as delivered.
  const RunResult aac = RunTool({"level", "--preset", "podcast", "--strict", "--channels", "1",
                                 "s51.mkv", "mono.m4a"},
                                dir.Path());
  ASSERT_EQ(aac.status, 0) << aac.err << aac.out;
  const RunResult probe = RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=channels",
                                      "-of", "csv=p=0", "mono.m4a"},
                                     dir.Path());
  EXPECT_EQ(probe.out, "1\n");
  EXPECT_NEAR(Ffmpeg("mono.m4a", dir.Path()).integrated, -16, 1.0);
  // Resampled in step with the input: an impulse at 1 s stays at 1 s.
  Sound click{1, 44100, 0, std::vector<float>(3 * 44100)};
  click.samples[44100] = 0.5f;
  WriteSound(dir / "click.wav", click);
  ASSERT_EQ(RunTool({"level", "--off", "--no-report", "--format", "float", "--rate", "48000",
                     "click.wav", "click48.wav"},
                    dir.Path()).status, 0);
  const Sound resampled = ReadSound(dir / "click48.wav");
  EXPECT_EQ(resampled.Frames(), 3 * 48000);
  const auto peak = std::max_element(resampled.samples.begin(), resampled.samples.end());
  EXPECT_NEAR(static_cast<double>(peak - resampled.samples.begin()), 48000, 1);
}

TEST(TamborixDelivery, TheHelpNamesTheDeliveryOptions) {
  TempDir dir;
  const RunResult level = RunTool({"level", "--help"}, dir.Path());
  for (const char* option : {"--preset", "--target", "--true-peak", "--no-limit", "--strict",
                             "--warm-start", "--rate", "--channels", "csv", "podcast", "streaming",
                             "ebu-r128", "atsc-a85"}) {
    EXPECT_NE(level.out.find(option), std::string::npos) << option;
  }
  const RunResult measure = RunTool({"measure", "--help"}, dir.Path());
  for (const char* option : {"--preset", "--target", "--true-peak", "csv"}) {
    EXPECT_NE(measure.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(RunTool({"measure", "--no-limit", "x.wav"}, dir.Path()).status, 2);
}

}  // namespace
}  // namespace cli_test
