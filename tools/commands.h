// The tool's subcommands. Each returns the exit status or throws UsageError
// or RunError.
#ifndef TAMBORIX_TOOLS_COMMANDS_H
#define TAMBORIX_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "tools/level_file.h"
#include "tools/options.h"

namespace tamborix {

// The job of leveling `input` into `output` with everything the command
// line asks for (a single file's run and each file of a batch).
LevelJob LevelJobFor(const LevelCommand& c, const std::string& input, const std::string& output);

int LevelCommandMain(const std::vector<std::string>& args);
int MeasureCommandMain(const std::vector<std::string>& args);
int DemoCommandMain(const std::vector<std::string>& args);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_COMMANDS_H
