// The running leveler's controls through pw-cli; see desktop_live.h.
#include "tools/desktop/desktop_live.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/desktop/desktop_graph.h"
#include "tools/desktop/desktop_pipewire.h"

namespace tamborix {

namespace {

long NodeId(const std::string& nodeName) {
  const std::vector<PipeWireNode> nodes = FindNodes({nodeName});
  return nodes.empty() ? -1 : nodes.front().id;
}

// The text after `prefix` in a trimmed line, or empty.
std::string After(const std::string& line, const std::string& prefix) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) return "";
  return line.substr(start + prefix.size());
}

// pw-cli enum-params ID Props lists the filter-chain's controls as pairs
// of lines:   String "leveler:mode"   then   Float 1.000000
std::map<std::string, double> ParseControls(const std::string& dump) {
  const std::string key = std::string("String \"") + kPluginNodeName + ":";
  std::map<std::string, double> controls;
  std::istringstream in(dump);
  std::string line, symbol;
  while (std::getline(in, line)) {
    const std::string named = After(line, key);
    if (!named.empty() && named.back() == '"') {
      symbol = named.substr(0, named.size() - 1);
      continue;
    }
    if (symbol.empty()) continue;
    for (const char* type : {"Float ", "Int ", "Double "}) {
      const std::string value = After(line, type);
      if (!value.empty()) controls[symbol] = std::strtod(value.c_str(), nullptr);
    }
    const std::string toggle = After(line, "Bool ");
    if (!toggle.empty()) controls[symbol] = toggle == "true" ? 1.0 : 0.0;
    symbol.clear();
  }
  return controls;
}

std::map<std::string, double> ControlsOf(long id) {
  const ProgramResult r = RunProgram({"pw-cli", "enum-params", std::to_string(id), "Props"});
  if (r.status != 0) return {};
  return ParseControls(r.output);
}

}  // namespace

std::map<std::string, double> LiveControls(const std::string& nodeName) {
  const long id = NodeId(nodeName);
  return id < 0 ? std::map<std::string, double>() : ControlsOf(id);
}

bool SetLiveControls(const std::string& nodeName, const std::vector<LiveControl>& controls,
                     std::string* why) {
  const long id = NodeId(nodeName);
  if (id < 0) {
    *why = "PipeWire has no node " + nodeName;
    return false;
  }
  std::ostringstream params;
  params << "{ params = [";
  for (const LiveControl& c : controls) params << " \"" << kPluginNodeName << ":" << c.symbol << "\" " << c.value;
  params << " ] }";
  const ProgramResult set = RunProgram({"pw-cli", "set-param", std::to_string(id), "Props", params.str()});
  if (!set.started || set.status != 0) {
    *why = "pw-cli set-param " + std::to_string(id) + " Props failed";
    return false;
  }
  const std::map<std::string, double> now = ControlsOf(id);
  for (const LiveControl& c : controls) {
    const auto it = now.find(c.symbol);
    if (it == now.end() || std::fabs(it->second - c.value) > 1e-6) {
      *why = "the node " + nodeName + " did not take " + c.symbol;
      return false;
    }
  }
  return true;
}

}  // namespace tamborix
