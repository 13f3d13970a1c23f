// PipeWire's state through its command line tools; see desktop_pipewire.h.
#include "tools/desktop/desktop_pipewire.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

// Learns about PipeWire and systemd by running their command line tools and picking values out of
// the text they print. RunProgram starts a program, collects its standard output under a deadline
// and reaps it; the other functions build on its result and scan the output for known keys. A
// query that fails gives an empty, zero or "unknown" answer instead of an exception. No results
// are kept between calls, so each call asks again.
extern char** environ;

namespace tamborix {

namespace {

// The user services of Debian's PipeWire: the daemon, its session manager
// and the PulseAudio replacement (which holds a connection to the daemon).
const char* const kUserServices[] = {"pipewire.service", "wireplumber.service",
                                     "pipewire-pulse.service"};

// The monotonic clock keeps a change of the system time from stretching or cutting a deadline.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The value after `key` in a pw-dump line such as `"node.name": "x",`.
std::string JsonStringValue(const std::string& line, const std::string& key) {
  // The opening quote and the colon make the key match whole: "state" is not found inside a longer
  // key that merely ends in it.
  const std::string quotedKey = "\"" + key + "\":";
  const size_t at = line.find(quotedKey);
  if (at == std::string::npos) return "";
  size_t begin = line.find('"', at + quotedKey.size());
  if (begin == std::string::npos) return "";
  ++begin;
  const size_t end = line.find('"', begin);
  return end == std::string::npos ? "" : line.substr(begin, end - begin);
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds) {
  ProgramResult result;
  int pipeFds[2];
  // O_CLOEXEC closes both original ends in the child at exec; the copy that dup2 makes on
  // descriptor 1 does not carry the flag and stays open.
  if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the spawn. The cast is there because
  // posix_spawnp takes char* and not const char*.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or read would never report end of file once the child
  // is done.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return result;
  }
  result.started = true;

  const double deadline = Now() + timeoutSeconds;
  char buffer[4096];
  bool killed = false;
  for (;;) {
    // Computed anew on each turn against one fixed deadline, so a program that keeps printing
    // gains no extra time.
    const double left = deadline - Now();
    if (left <= 0.0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    // The added millisecond rounds up: with 0.0004 s left the cast gives 0, and poll would return
    // at once and spin until the deadline.
    const int ready = poll(&p, 1, static_cast<int>(left * 1000.0) + 1);
    if (ready < 0 && errno != EINTR) break;
    // A timeout or an interrupted poll goes back to the deadline check.
    if (ready <= 0) continue;
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file: no process holds the write end any more.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  // Reaps the child on every path, killed or not, so that no zombie is left behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exit status 127: posix_spawnp's child could not run the program.
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (result.status == 127) result.started = false;
  return result;
}

PipeWireState QueryPipeWire() {
  // Asks for object 0, the daemon's core, which takes a connection to a running daemon.
  const ProgramResult info = RunProgram({"pw-cli", "info", "0"});
  if (info.started && info.status == 0) return PipeWireState::kRunning;
  const ProgramResult version = RunProgram({"pipewire", "--version"});
  // "Not installed" needs both programs to be unstartable; if either one could be started, the
  // answer is "not running".
  if (!version.started && !info.started) return PipeWireState::kNotInstalled;
  return PipeWireState::kNotRunning;
}

std::string PipeWireVersion() {
  // "Linked with libpipewire 0.3.65"
  const ProgramResult version = RunProgram({"pipewire", "--version"});
  const std::string key = "Linked with libpipewire ";
  const size_t at = version.output.find(key);
  if (at == std::string::npos) return "unknown";
  const size_t end = version.output.find('\n', at);
  // For that sample line the key takes 24 characters and the newline is 30 after `at`, so the 6
  // characters "0.3.65" remain.
  return version.output.substr(at + key.size(), end == std::string::npos ? std::string::npos
                                                                         : end - at - key.size());
}

std::vector<PipeWireNode> FindNodes(const std::vector<std::string>& names) {
  // pw-dump writes one object per top-level array element, its members
  // indented; the properties of a node are in its "info"."props".
  const ProgramResult dump = RunProgram({"pw-dump"});
  std::vector<PipeWireNode> found;
  if (dump.status != 0) return found;
  std::istringstream in(dump.output);
  std::string line;
  PipeWireNode node;
  bool isNode = false;
  // Closes the object read so far: keeps it if it is a node with a wanted name, then resets the
  // state so that nothing carries over to the next object. A name listed twice in `names` yields
  // the node twice.
  auto finish = [&]() {
    if (isNode) {
      for (const std::string& name : names) {
        if (node.name == name) found.push_back(node);
      }
    }
    node = PipeWireNode();
    isNode = false;
  };
  while (std::getline(in, line)) {
    // Exactly two spaces and a brace open a top-level object; nested ones are indented deeper and
    // do not match.
    if (line == "  {") {
      finish();
      continue;
    }
    if (line.find("\"type\": \"PipeWire:Interface:Node\"") != std::string::npos) isNode = true;
    // The object's own id, at its first level of members.
    if (line.rfind("    \"id\": ", 0) == 0) node.id = std::strtol(line.c_str() + 10, nullptr, 10);
    std::string v;
    // Only a non-empty value is stored, so lines without the key leave the earlier one alone.
    if (!(v = JsonStringValue(line, "node.name")).empty()) node.name = v;
    if (!(v = JsonStringValue(line, "media.class")).empty()) node.mediaClass = v;
    if (!(v = JsonStringValue(line, "audio.position")).empty()) node.positions = v;
    if (!(v = JsonStringValue(line, "state")).empty()) node.state = v;
  }
  // No further opening brace follows the last object, so it is closed here.
  finish();
  return found;
}

GraphClock QueryGraphClock() {
  // Lines such as: update: id:0 key:'clock.quantum' value:'1024' type:''
  GraphClock clock;
  const ProgramResult meta = RunProgram({"pw-metadata", "-n", "settings", "0"});
  std::istringstream in(meta.output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t k = line.find("key:'");
    const size_t v = line.find("value:'");
    if (k == std::string::npos || v == std::string::npos) continue;
    // The 5 skips "key:'" and the text runs to the next quote, giving clock.quantum for the line
    // above.
    const std::string key = line.substr(k + 5, line.find('\'', k + 5) - (k + 5));
    // strtol stops at the closing quote, so value:'1024' gives 1024.
    const long value = std::strtol(line.c_str() + v + 7, nullptr, 10);
    if (key == "clock.rate") clock.rate = value;
    if (key == "clock.quantum") clock.quantum = value;
    if (key == "clock.min-quantum") clock.minQuantum = value;
    if (key == "clock.force-quantum") clock.forceQuantum = value;
  }
  return clock;
}

std::string SystemdUserLv2Path() {
  const ProgramResult env = RunProgram({"systemctl", "--user", "show-environment"});
  // Also covers systemctl not being startable, where status stays -1 or is 127.
  if (env.status != 0) return "";
  std::istringstream in(env.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("LV2_PATH=", 0) == 0) return line.substr(9);
  }
  return "";
}

bool RestartUserPipeWire(std::string* why) {
  std::vector<std::string> argv = {"systemctl", "--user", "restart"};
  for (const char* service : kUserServices) argv.push_back(service);
  // Given 30 seconds instead of the default 5, because systemctl waits for the restart jobs to
  // finish.
  const ProgramResult r = RunProgram(argv, 30);
  if (r.started && r.status == 0) return true;
  std::string command;
  // No space goes before the first word, so the message shows the command as it would be typed.
  for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
  *why = r.started ? command + " failed (is there a systemd user session?)"
                   : "systemctl is not installed";
  return false;
}

}  // namespace tamborix
