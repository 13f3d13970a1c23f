// What `tamborix desktop` asks the user's PipeWire, through its own command
// line tools (pw-cli, pw-dump, pw-metadata) and systemd's user manager, so
// that the tool needs no PipeWire library and works where PipeWire is not
// installed. Programs are started without a shell, by name on PATH, with a
// time limit.
#ifndef TAMBORIX_TOOLS_DESKTOP_PIPEWIRE_H
#define TAMBORIX_TOOLS_DESKTOP_PIPEWIRE_H

#include <string>
#include <vector>

namespace tamborix {

struct ProgramResult {
  bool started = false;  // false: not found on PATH or not startable
  int status = -1;       // exit status; -1 when killed or not started
  std::string output;    // standard output
};

// Runs argv[0] (found on PATH) with the arguments, standard input closed,
// standard error discarded; killed after timeoutSeconds.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds = 5);

enum class PipeWireState { kNotInstalled, kNotRunning, kRunning };
PipeWireState QueryPipeWire();
// The version of the installed PipeWire (from pipewire --version), or
// "unknown".
std::string PipeWireVersion();

// A node PipeWire has now.
struct PipeWireNode {
  long id = -1;
  std::string name;
  std::string mediaClass;
  std::string positions;  // audio.position as PipeWire states it
  std::string state;      // running, idle, suspended, ...
};
// The nodes with these names that PipeWire has now (from pw-dump).
std::vector<PipeWireNode> FindNodes(const std::vector<std::string>& names);

// The graph's clock settings (pw-metadata's "settings"), 0 where unknown.
struct GraphClock {
  long rate = 0;
  long quantum = 0;
  long minQuantum = 0;
  long forceQuantum = 0;
};
GraphClock QueryGraphClock();

// LV2_PATH in the environment of the user's systemd manager, which starts
// PipeWire; empty when unset or when there is no user manager.
std::string SystemdUserLv2Path();

// Restarts the user's PipeWire services; false with a reason on failure.
bool RestartUserPipeWire(std::string* why);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DESKTOP_PIPEWIRE_H
