#include "python/src/file_run.h"

#include <vector>

#include "tools/level_file.h"

namespace tamborix::python {

FileResult RunFile(const FileRun& run) {
  LevelJob job;
  job.input = run.input;
  job.output = run.output;
  job.settings = run.settings;
  job.format = run.format;
  // Measured for the record, never printed: the report is the caller's.
  job.report = run.measure ? ReportKind::kJson : ReportKind::kNone;
  job.quiet = true;
  const LevelOutcome outcome = LevelFile(job);
  FileResult result;
  result.measured = outcome.measured;
  result.before = outcome.input.loudness;
  result.after = outcome.output.loudness;
  result.frames = outcome.output.frames;
  result.channels = outcome.output.channels;
  result.rate = outcome.output.rate;
  return result;
}

SampleFormat FormatNamed(const std::string& name) {
  // The tool's own parser reads the value, so that the names and the
  // message for a wrong one are the command line's.
  bool help = false;
  const std::vector<std::string> args = {"--format", name, "input", "output"};
  return ParseLevelArguments(args, false, &help).format;
}

}  // namespace tamborix::python
