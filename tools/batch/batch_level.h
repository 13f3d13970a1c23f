// tamborix level INPUT... --out-dir DIR: every input leveled into DIR as a
// single file's run levels it, several at once, with a summary, a progress
// line and a tally.
#ifndef TAMBORIX_TOOLS_BATCH_LEVEL_H
#define TAMBORIX_TOOLS_BATCH_LEVEL_H

#include "tools/options.h"

namespace tamborix {

// Returns 0, kExitSomeFailed or kExitInterrupted; throws UsageError or
// RunError when nothing could start.
int LevelBatchMain(const LevelCommand& c);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_BATCH_LEVEL_H
