#include "python/src/file_run.h"

#include <vector>

#include "tools/level_command.h"
#include "tools/level_file.h"
#include "tools/options.h"

namespace tamborix::python {

namespace {

// The output options through the tool's own parser, so that their names,
// ranges and messages are the command line's. The files are placeholders:
// the real ones go into the job as they are.
LevelCommand ParsedOutputOptions(const FileRun& run) {
  std::vector<std::string> args = run.outputOptions;
  args.push_back("input");
  args.push_back("output");
  bool help = false;
  return ParseLevelArguments(args, false, &help);
}

}  // namespace

void CheckOutputOptions(const FileRun& run) { ParsedOutputOptions(run); }

FileResult RunFile(const FileRun& run) {
  const LevelCommand options = ParsedOutputOptions(run);
  // The job as the tool makes it; the parameters are the caller's own.
  LevelJob job = LevelJobFor(options, run.input, run.output);
  job.settings = run.settings;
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
  for (const StreamEntries& s : outcome.streams) {
    result.streams.push_back({s.input.stream, s.input.loudness, s.output.loudness, s.output.frames,
                              s.output.channels, s.output.rate, outcome.delivered, s.delivery});
    if (outcome.delivered) result.deliveries.push_back(s.delivery);
  }
  if (outcome.delivered && outcome.streams.empty()) result.deliveries.push_back(outcome.delivery);
  return result;
}

}  // namespace tamborix::python
