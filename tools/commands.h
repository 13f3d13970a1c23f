// The tool's subcommands. Each returns the exit status or throws UsageError
// or RunError.
#ifndef TAMBORIX_TOOLS_COMMANDS_H
#define TAMBORIX_TOOLS_COMMANDS_H

#include <string>
#include <vector>

namespace tamborix {

int LevelCommandMain(const std::vector<std::string>& args);
int MeasureCommandMain(const std::vector<std::string>& args);
int DemoCommandMain(const std::vector<std::string>& args);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_COMMANDS_H
