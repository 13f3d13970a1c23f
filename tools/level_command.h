// A `level` command line made into the job of one file: a single file's
// run and each file of a batch level through it.
#ifndef TAMBORIX_TOOLS_LEVEL_COMMAND_H
#define TAMBORIX_TOOLS_LEVEL_COMMAND_H

#include <string>

#include "tools/level_file.h"
#include "tools/options.h"

namespace tamborix {

// The job of leveling `input` into `output` with everything the command
// line asks for (a single file's run and each file of a batch).
LevelJob LevelJobFor(const LevelCommand& c, const std::string& input, const std::string& output);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_LEVEL_COMMAND_H
