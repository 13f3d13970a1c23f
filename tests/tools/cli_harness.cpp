/*
 * Forks a child, sets its folder, streams and limits, execs a program there and turns how it ended
 * into a RunResult. Output travels through run.out and run.err in the run's folder, so Start and
 * the later Wait need the same folder, and two runs at once need different ones. A terminal run
 * forks on its own path and reads a pty instead. Around this stand helpers for shell commands,
 * temporary folders, text, JSON numbers and sound files.
 */
#include "cli_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace cli_test {

namespace {

std::vector<std::string> ToolArgv(const std::vector<std::string>& args) {
  // TAMBORIX_TEST_BINARY runs the tests on another build of the program
  // (an older one, to see a test fail before its mend).
  const char* other = std::getenv("TAMBORIX_TEST_BINARY");
  std::vector<std::string> argv = {other != nullptr ? other : TAMBORIX_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// In the child: the standard output as the options ask.
void RedirectStdout(int stdoutTo, const std::string& outPath) {
  if (stdoutTo == kCloseStdout) {
    close(1);
    return;
  }
  int fd = stdoutTo;
  if (stdoutTo == kKeepStdout) fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (stdoutTo == kDiscardStdout) fd = open("/dev/null", O_WRONLY);
  dup2(fd, 1);
}

// In the child: the limits the options set. False when one cannot be set.
bool ApplyLimits(const RunOptions& options) {
  // 0 is a real limit; only negative values mean none. The limit covers run.out and run.err too,
  // as they are regular files the child writes.
  if (options.fileSizeBytes >= 0) {
    struct rlimit r;
    r.rlim_cur = r.rlim_max = static_cast<rlim_t>(options.fileSizeBytes);
    setrlimit(RLIMIT_FSIZE, &r);
  }
  if (options.oneCore) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Picks from the cores already allowed, since core 0 may not be among them: with {2, 3}
    // allowed, the child is pinned to 2.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return false;
  }
  return true;
}

pid_t Spawn(std::vector<std::string> argv, const std::string& dir, const RunOptions& options) {
  // Both paths are opened after the child's chdir, so `dir` has to be absolute.
  const std::string outPath = dir + "/run.out", errPath = dir + "/run.err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in =
        open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
    // An ignored signal stays ignored across exec, unlike a handler.
    for (int sig : options.ignored) signal(sig, SIG_IGN);
    // Opened before descriptor 1 may be closed; otherwise this file could be given number 1 and
    // become the standard output.
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    RedirectStdout(options.stdoutTo, outPath);
    dup2(err, 2);
    if (!ApplyLimits(options)) _exit(127);
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execvp(cargs[0], cargs.data());
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; the test sees status 127.
    _exit(127);
  }
  return pid;
}

}  // namespace

pid_t Start(const std::vector<std::string>& args, const std::string& dir, RunOptions options) {
  return Spawn(ToolArgv(args), dir, options);
}

RunResult Wait(pid_t pid, const std::string& dir) {
  RunResult r;
  int status = 0;
  struct rusage usage {};
  // A signal to the test may interrupt the wait, which is then repeated. wait4 gives the resource
  // usage of this child alone.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.maxRssKb = usage.ru_maxrss;
  r.out = ReadText(dir + "/run.out");
  r.err = ReadText(dir + "/run.err");
  // Removed so that a later run in this folder with its stdout discarded doesn't read this run's
  // text as its own.
  std::remove((dir + "/run.out").c_str());
  std::remove((dir + "/run.err").c_str());
  return r;
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& dir, RunOptions options) {
  return Wait(Spawn(ToolArgv(args), dir, options), dir);
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& dir,
                     RunOptions options) {
  return Wait(Spawn(argv, dir, options), dir);
}

std::string Shell(const std::string& command, const std::string& dir, int* status) {
  // A failed cd skips the command and shows in the status. The quoting needs a `dir` without
  // single quotes.
  const std::string full = "cd '" + dir + "' && " + command;
  FILE* p = popen(full.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int s = pclose(p);
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tamborix-cli-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    const std::string n = e.path().filename().string();
    if (n != "run.out" && n != "run.err") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteSound(const std::string& path, const Sound& s, int format) {
  SF_INFO info{};
  info.channels = s.channels;
  info.samplerate = s.rate;
  info.format = format ? format : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // On failure this leaves only WriteSound; the calling test runs on.
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  EXPECT_EQ(sf_writef_float(f, s.samples.data(), s.Frames()), s.Frames());
  sf_close(f);
}

Sound ReadSound(const std::string& path) {
  Sound s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return s;
  s.channels = info.channels;
  s.rate = info.samplerate;
  s.format = info.format;
  s.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(f, s.samples.data(), info.frames);
  // Trims to the frames really decoded: if 100 stereo frames are announced and 60 read, 200 floats
  // become 120.
  s.samples.resize(static_cast<size_t>(got) * info.channels);
  sf_close(f);
  return s;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

double JsonNumber(const std::string& json, const std::string& key, size_t from) {
  const size_t at = json.find("\"" + key + "\":", from);
  if (at == std::string::npos) return std::nan("");
  // The 3 skips two quotes and the colon. strtod passes over spaces and stops at once on null,
  // leaving end == p, hence NaN.
  const char* p = json.c_str() + at + key.size() + 3;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  return end == p ? std::nan("") : v;
}

RunResult RunToolOnTerminal(const std::vector<std::string>& args, const std::string& dir) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  RunResult r;
  if (pid < 0) return r;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    // forkpty put all three standard streams on the terminal; moving stdout away leaves stderr as
    // the one output shown there.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<std::string> argv = ToolArgv(args);
    std::vector<char*> c;
    for (std::string& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    execv(c[0], c.data());
    _exit(127);
  }
  char buffer[256];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    // On Linux the read fails with EIO once the child's side is closed, so an error is the normal
    // end here. Reading to the end before waitpid keeps the child from blocking on a full terminal
    // buffer.
    if (n <= 0) break;
    r.out.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

Sound Noise(int channels, int rate, int64_t frames, float level, uint32_t seed) {
  Sound s{channels, rate, 0, std::vector<float>(static_cast<size_t>(frames) * channels)};
  uint32_t x = seed * 2654435761u + 1;
  for (float& v : s.samples) {
    x = x * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly and map to [-1, 1): 12582912 / 8388608 - 1 = 0.5, then
    // times `level`. The low bits of such a generator repeat soonest and are dropped.
    v = level * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  return s;
}

}  // namespace cli_test
