#include "tools/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/batch/batch.h"
#include "tools/batch/batch_level.h"
#include "tools/demo_program.h"
#include "tools/errors.h"
#include "tools/file/audio_file.h"
#include "tools/file/av_level.h"
#include "tools/file/av_measure.h"
#include "tools/level_file.h"
#include "tools/level_command.h"
#include "tools/loudness_report.h"
#include "tools/measure_report.h"
#include "tools/options.h"
#include "tools/progress.h"

namespace tamborix {

namespace {

// The report is written before any output is moved into place, so that a
// report that cannot be written (a full disk, a closed pipe) leaves every
// output as it was.
int RunLevel(const LevelJob& job, const std::function<void()>& alsoCommit = {}) {
  const LevelOutcome outcome = LevelFile(job, [&](const LevelOutcome& written) {
    PrintLevelReport(job, written, ReportStream(job));
    // Reached only when the report was written without throwing.
    if (alsoCommit) alsoCommit();
  });
  return LevelExitStatus(outcome);
}

}  // namespace

std::vector<ReportEntry> MeasureFile(const std::string& path, bool quiet) {
  if (LeftToFfmpeg(path)) return MeasureContainerFile(path, quiet);
  SoundFileReader reader(path);
  const int channels = reader.Channels();
  LoudnessMeter meter(path, channels, reader.Rate(), false);
  meter.SetSpeakers(reader.ChannelMap());
  constexpr int64_t kChunk = 16384;
  std::vector<float> buffer(static_cast<size_t>(kChunk) * channels);
  int64_t frames = 0;
  Progress progress("measuring", reader.Frames(), reader.Rate(), quiet);
  for (;;) {
    const int64_t got = reader.Read(buffer.data(), kChunk);
    meter.Add(buffer.data(), got);
    frames += got;
    progress.Update(frames);
    if (got < kChunk) break;
  }
  progress.Finish();
  return {{"", path, channels, reader.Rate(), frames, meter.Result()}};
}

int LevelCommandMain(const std::vector<std::string>& args) {
  bool help = false;
  const LevelCommand c = ParseLevelArguments(args, false, &help);
  if (help) {
    std::fputs(LevelHelp(), stdout);
    std::fputs(ContainerHelp(), stdout);
    std::fputs(BatchHelp(), stdout);
    return 0;
  }
  if (c.batch.Active()) return LevelBatchMain(c);
  return RunLevel(LevelJobFor(c, c.files[0], c.files[1]));
}

int MeasureCommandMain(const std::vector<std::string>& args) {
  bool help = false;
  const MeasureCommand c = ParseMeasureArguments(args, &help);
  if (help) {
    std::fputs(MeasureHelp(), stdout);
    return 0;
  }
  // The files are measured on a pool of jobs, each into its own slot, and
  // reported in the order given; a bar of progress only for one at a time.
  const int jobs = c.jobs > 0 ? c.jobs : UsableCores();
  const bool oneAtATime = jobs == 1 || c.files.size() == 1;
  std::vector<std::vector<ReportEntry>> measured(c.files.size());
  std::vector<char> ok(c.files.size(), 0);
  std::vector<std::string> errors(c.files.size());
  std::vector<size_t> order(c.files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  RunPool(
      order, jobs,
      [&](size_t i) {
        try {
          measured[i] = MeasureFile(c.files[i], c.quiet || !oneAtATime);
          ok[i] = 1;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "tamborix: %s\n", e.what());
          errors[i] = e.what();
        }
      },
      nullptr, nullptr, 0);
  std::vector<ReportEntry> entries;
  std::vector<MeasureFailure> failures;
  int status = 0;
  const DeliveryGoal goal = ResolveDelivery(c.delivery);
  for (size_t i = 0; i < measured.size(); ++i) {
    if (ok[i]) {
      for (const ReportEntry& e : measured[i]) {
        const std::string warning = NonFiniteWarning(e);
        if (!warning.empty()) std::fprintf(stderr, "tamborix: warning: %s\n", warning.c_str());
      }
      entries.insert(entries.end(), measured[i].begin(), measured[i].end());
    } else {
      // A file the meter cannot take (its rate, its channels) is one that
      // could not be measured, as one that could not be read.
      status = WorstExit(status, goal.active ? kExitSomeFailed : kExitFailure);
      failures.push_back({c.files[i], errors[i]});
    }
  }
  // Every report names the files that could not be measured, and JSON is a
  // whole document even when none could.
  if (!entries.empty() || !failures.empty() || c.report == ReportKind::kJson) {
    bool failed = false;
    WriteReport(MeasureReport(c.report, entries, goal, &failed, failures), stdout);
    if (failed) status = WorstExit(status, kExitMissed);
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
  // This overload of create_directories reports through `error` instead of throwing, so the result
  // has to be checked here.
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
  // Closed before the leveling opens the same file again through its temporary path.
  writer.Close();
  // The final name is saved before `input` is pointed at the temporary file; in the other order
  // the report would lose it.
  job.inputName = job.input;
  job.input = writer.TempPath();
  if (job.report == ReportKind::kText) {
    std::printf("demo program: %s\nleveled:      %s\n", job.inputName.c_str(), job.output.c_str());
  }
  // The lambda holds the writer by reference, so the writer has to live until RunLevel returns.
  return RunLevel(job, [&] { writer.Commit(); });
}

}  // namespace tamborix
