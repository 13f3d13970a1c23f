// `tamborix desktop enable|disable|status`: the leveler on the Linux
// desktop's sound, as PipeWire filter-chain drop-ins that make a leveled
// sink for the speakers and, on request, a leveled microphone source.
#ifndef TAMBORIX_TOOLS_DESKTOP_H
#define TAMBORIX_TOOLS_DESKTOP_H

#include <string>
#include <vector>

namespace tamborix {

// The arguments after `desktop`. Returns the exit status or throws
// UsageError or RunError.
int DesktopCommandMain(const std::vector<std::string>& args);
const char* DesktopHelp();

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DESKTOP_H
