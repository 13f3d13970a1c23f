// The running leveler's controls, changed and read through PipeWire while it
// runs (pw-cli set-param and enum-params on the filter-chain's node, whose
// Props carry each plugin control as "<node>:<symbol>"), so that a change
// needs no restart and rewrites nothing the daemon reads.
#ifndef TAMBORIX_TOOLS_DESKTOP_LIVE_H
#define TAMBORIX_TOOLS_DESKTOP_LIVE_H

#include <map>
#include <string>
#include <vector>

namespace tamborix {

// A plugin control by its symbol (docs/plugins.md), with a value.
struct LiveControl {
  std::string symbol;
  double value = 0.0;
};

// The plugin controls the node named `nodeName` has now, by symbol; empty
// when PipeWire or the node is not there.
std::map<std::string, double> LiveControls(const std::string& nodeName);

// Gives the running node the controls, then reads them back. False, with
// the reason, when the node is not there or a value did not take.
bool SetLiveControls(const std::string& nodeName, const std::vector<LiveControl>& controls,
                     std::string* why);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DESKTOP_LIVE_H
