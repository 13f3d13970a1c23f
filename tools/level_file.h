// One file leveled into another, as a host streams it through one tech
// object: the checks before any file is touched, the run, the safe write,
// the plots; and the report of what it did. The commands, batches and the
// Python module level files through this one path.
#ifndef TAMBORIX_TOOLS_LEVEL_FILE_H
#define TAMBORIX_TOOLS_LEVEL_FILE_H

#include <cstdio>

#include "tools/level_job.h"

namespace tamborix {

// Levels job.input into job.output and draws the plots. Throws UsageError
// for what the command line alone can tell or a file the tool does not
// handle, RunError when a file cannot be read or written; OUTPUT is then
// left as it was.
LevelOutcome LevelFile(const LevelJob& job, const BeforeCommit& beforeCommit = {});

// The report of a run on `out` (stdout by default; use ReportStream()), as
// the job asks for it. Throws RunError when it cannot be written completely.
void PrintLevelReport(const LevelJob& job, const LevelOutcome& outcome, std::FILE* out = stdout);
// Where the report goes: stdout, or stderr when the sound goes to stdout.
std::FILE* ReportStream(const LevelJob& job);
// The exit status of a run that wrote its output: 0, or kExitMissed for a
// missed target under --strict.
int LevelExitStatus(const LevelOutcome& outcome);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_LEVEL_FILE_H
