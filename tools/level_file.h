// One file leveled into another, as a host streams it through one tech
// object: the checks before any file is touched, the run, the safe write,
// the plots; and the report of what it did. The commands, batches and the
// Python module level files through this one path.
#ifndef TAMBORIX_TOOLS_LEVEL_FILE_H
#define TAMBORIX_TOOLS_LEVEL_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/loudness.h"
#include "tools/options.h"
#include "tools/plot.h"

namespace tamborix {

struct LevelJob {
  std::string input, output;
  LevelSettings settings;
  SampleFormat format = SampleFormat::kDefault;
  ReportKind report = ReportKind::kText;
  bool quiet = false;
  std::vector<std::string> plots;
  std::vector<PlotSpan> spans;
};

// What a run did, for the report.
struct LevelOutcome {
  bool measured = false;  // false under --no-report without plots
  ReportEntry input, output;
  uint32_t delay = 0;     // the stream's delay, in frames
};

// Levels job.input into job.output and draws the plots. Throws UsageError
// for what the command line alone can tell or a file the tool does not
// handle, RunError when a file cannot be read or written; OUTPUT is then
// left as it was.
LevelOutcome LevelFile(const LevelJob& job);

// The report of a run on stdout, as the job asks for it.
void PrintLevelReport(const LevelJob& job, const LevelOutcome& outcome);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_LEVEL_FILE_H
