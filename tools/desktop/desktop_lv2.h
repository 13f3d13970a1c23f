// Where PipeWire's filter-chain will find the leveler's LV2 bundle. It names
// plugins by URI and lilv looks for them on the LV2 search path of the
// daemon's environment (LV2_PATH, or lilv's default), which PipeWire 0.3's
// own configuration cannot set. `enable` checks that the bundle installed
// with this tool is on that path and otherwise links it into a folder that
// is: ~/.lv2 for the user, /usr/local/lib/lv2 for --system.
#ifndef TAMBORIX_TOOLS_DESKTOP_LV2_H
#define TAMBORIX_TOOLS_DESKTOP_LV2_H

#include <string>
#include <vector>

namespace tamborix {

// The bundle installed with this tool: beside the installed executable
// (cmake --install, components tamborix and plugins) or in the build tree;
// empty when there is none.
std::string OwnLv2Bundle();

// The folders the daemon's lilv searches: LV2_PATH of the user's systemd
// manager if set, lilv's default otherwise (without ~/.lv2 for --system,
// whose configuration serves every user).
std::vector<std::string> DaemonLv2Folders(bool system);

// The first bundle in the folders (in search order) whose manifest describes
// the leveler plugins; empty when none does.
std::string FindLeveler(const std::vector<std::string>& folders);

// The path with every link resolved; empty when it does not exist.
std::string ResolvedPath(const std::string& path);

// The link `enable` makes when the bundle is not on the path:
// ~/.lv2/tamborix.lv2 for the user, /usr/local/lib/lv2/tamborix.lv2 for
// --system.
std::string LinkFolder(bool system);
std::string LinkPath(bool system);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DESKTOP_LV2_H
