// The tool's subcommands. Each returns the exit status or throws UsageError
// or RunError.
#ifndef TAMBORIX_TOOLS_COMMANDS_H
#define TAMBORIX_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "tools/loudness_report.h"

namespace tamborix {

// One file's loudness as `tamborix measure` reads it: one entry, or one per
// audio stream of a container. Throws UsageError for a file the meter
// cannot take and RunError for one that cannot be read.
std::vector<ReportEntry> MeasureFile(const std::string& path, bool quiet);

int LevelCommandMain(const std::vector<std::string>& args);
int MeasureCommandMain(const std::vector<std::string>& args);
int DemoCommandMain(const std::vector<std::string>& args);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_COMMANDS_H
