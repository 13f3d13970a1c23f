#include "tools/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/audio_file.h"
#include "tools/demo_program.h"
#include "tools/errors.h"
#include "tools/level_file.h"
#include "tools/loudness.h"
#include "tools/options.h"
#include "tools/progress.h"

namespace tamborix {

namespace {

// The report is written before any output is moved into place, so that a
// report that cannot be written (a full disk, a closed pipe) leaves every
// output as it was.
int RunLevel(const LevelJob& job, const std::function<void()>& alsoCommit = {}) {
  LevelFile(job, [&](const LevelOutcome& outcome) {
    PrintLevelReport(job, outcome, ReportStream(job));
    if (alsoCommit) alsoCommit();
  });
  return 0;
}

}  // namespace

int LevelCommandMain(const std::vector<std::string>& args) {
  bool help = false;
  const LevelCommand c = ParseLevelArguments(args, false, &help);
  if (help) {
    std::fputs(LevelHelp(), stdout);
    return 0;
  }
  LevelJob job;
  job.input = c.files[0];
  job.output = c.files[1];
  job.settings = c.settings;
  job.format = c.format;
  job.report = c.report;
  job.quiet = c.quiet;
  if (!c.plotPath.empty()) job.plots.push_back(c.plotPath);
  job.dither = c.dither;
  job.noOverwrite = c.noOverwrite;
  job.quality = c.quality;
  job.outputType = c.type;
  return RunLevel(job);
}

int MeasureCommandMain(const std::vector<std::string>& args) {
  bool help = false;
  const MeasureCommand c = ParseMeasureArguments(args, &help);
  if (help) {
    std::fputs(MeasureHelp(), stdout);
    return 0;
  }
  std::vector<ReportEntry> entries;
  int status = 0;
  std::vector<float> buffer;
  for (const std::string& path : c.files) {
    try {
      SoundFileReader reader(path);
      const int channels = reader.Channels();
      LoudnessMeter meter(path, channels, reader.Rate(), false);
      meter.SetSpeakers(reader.ChannelMap());
      constexpr int64_t kChunk = 4800;
      buffer.resize(static_cast<size_t>(kChunk) * channels);
      int64_t frames = 0;
      Progress progress("measuring", reader.Frames(), reader.Rate(), c.quiet);
      for (;;) {
        const int64_t got = reader.Read(buffer.data(), kChunk);
        meter.Add(buffer.data(), got);
        frames += got;
        progress.Update(frames);
        if (got < kChunk) break;
      }
      progress.Finish();
      entries.push_back({"", path, channels, reader.Rate(), frames, meter.Result()});
    } catch (const RunError& e) {
      std::fprintf(stderr, "tamborix: %s\n", e.what());
      status = kExitFailure;
    }
  }
  if (!entries.empty()) {
    const std::string report =
        c.report == ReportKind::kJson ? JsonReport(entries, false, "") : TextReport(entries);
    WriteReport(report, stdout);
  }
  return status;
}

int DemoCommandMain(const std::vector<std::string>& args) {
  bool help = false;
  const LevelCommand c = ParseLevelArguments(args, true, &help);
  if (help) {
    std::fputs(DemoHelp(), stdout);
    return 0;
  }
  std::string dir = c.files[0];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !IsDirectory(dir)) {
    throw RunError("cannot create the folder " + dir + ": " + error.message());
  }
  LevelJob job;
  job.input = dir + "/demo-input.wav";
  job.output = dir + "/demo-leveled.wav";
  job.settings = c.settings;
  job.format = c.format;
  job.report = c.report;
  job.quiet = c.quiet;
  job.plots = {dir + "/demo-plot.svg", dir + "/demo-plot.png"};
  job.spans = DemoPassages();

  job.dither = c.dither;

  // All or nothing: the program is leveled from its temporary file and
  // moved into place with the other outputs.
  const std::vector<float> program = SynthesizeDemoProgram();
  SoundFileWriter writer(job.input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kDemoChannels, kDemoRate);
  const int64_t frames = static_cast<int64_t>(program.size() / kDemoChannels);
  std::vector<float> samples = program;
  writer.Prepare(samples.data(), frames);
  writer.Write(samples.data(), frames);
  writer.Close();
  job.inputName = job.input;
  job.input = writer.TempPath();
  if (job.report == ReportKind::kText) {
    std::printf("demo program: %s\nleveled:      %s\n", job.inputName.c_str(), job.output.c_str());
  }
  return RunLevel(job, [&] { writer.Commit(); });
}

}  // namespace tamborix
