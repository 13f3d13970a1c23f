// Failures of the command-line tool, by exit status: a usage error (a bad
// option, value or format request, something the tool does not do) exits
// with 2, a run failure (a file that cannot be read or written) with 1.
#ifndef TAMBORIX_TOOLS_ERRORS_H
#define TAMBORIX_TOOLS_ERRORS_H

#include <algorithm>

#include "loudness/errors.h"

namespace tamborix {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// Beyond those, where several apply the highest wins: a delivery target
// missed under --strict (the output written), or a file of `measure
// --preset` failing a requirement; some files of a batch failed, or could
// not be measured; and a batch stopped by Ctrl-C (128 + SIGINT, as shells
// say).
constexpr int kExitMissed = 3;
constexpr int kExitSomeFailed = 4;
constexpr int kExitInterrupted = 130;

// UsageError and RunError: loudness/errors.h.

// The higher of two exit statuses.
inline int WorstExit(int a, int b) { return std::max(a, b); }

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_ERRORS_H
