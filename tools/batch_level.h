// tamborix level INPUT... --out-dir DIR: every input leveled into DIR as a
// single file's run levels it, several at once, with a summary, a progress
// line and a tally.
#ifndef TAMBORIX_TOOLS_BATCH_LEVEL_H
#define TAMBORIX_TOOLS_BATCH_LEVEL_H

#include "tools/options.h"

namespace tamborix {

// Exit status of a batch in which some files failed and the others were
// leveled, and of one that Ctrl-C stopped (128 + SIGINT, as shells say).
constexpr int kExitSomeFailed = 4;
constexpr int kExitInterrupted = 130;

// Returns 0, kExitSomeFailed or kExitInterrupted; throws UsageError or
// RunError when nothing could start.
int LevelBatchMain(const LevelCommand& c);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_BATCH_LEVEL_H
