// Helpers for running the tamborix program (and the programs that make and
// check its files) and handling those files: the one process runner of the
// tool's tests.
#ifndef TAMBORIX_TESTS_TOOLS_CLI_HARNESS_H
#define TAMBORIX_TESTS_TOOLS_CLI_HARNESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cli_test {

struct RunResult {
  int status = -1;   // exit status, or -1 when a signal ended the program
  int signal = 0;    // the signal that ended it, or 0
  long maxRssKb = 0; // the program's peak resident memory
  std::string out, err;
};

// Where the program's standard output goes: kept (RunResult::out),
// discarded, closed, or an open descriptor of the test's (0 and up).
constexpr int kKeepStdout = -1, kDiscardStdout = -2, kCloseStdout = -3;

struct RunOptions {
  long long fileSizeBytes = -1;  // RLIMIT_FSIZE for the program, -1 for none
  bool oneCore = false;          // the program may run on one core only
  int stdoutTo = kKeepStdout;
  std::string stdinPath;         // standard input from this file ("" for /dev/null)
  std::vector<int> ignored;      // signals the program starts with ignored (nohup)
};

// Options that only say where the standard output goes.
inline RunOptions StdoutTo(int stdoutTo) {
  RunOptions o;
  o.stdoutTo = stdoutTo;
  return o;
}

// Runs the tamborix program with these arguments in `dir`, no standard
// input; its standard error is kept (RunResult::err).
RunResult RunTool(const std::vector<std::string>& args, const std::string& dir,
                  RunOptions options = {});
// The same for another program, argv[0] found on the PATH (ffmpeg, sox).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& dir,
                     RunOptions options = {});
// Starts the tamborix program and returns its pid; stdout and stderr go to
// files in `dir` (run.out, run.err) unless told.
pid_t Start(const std::vector<std::string>& args, const std::string& dir, RunOptions options = {});
RunResult Wait(pid_t pid, const std::string& dir);
// Runs a shell command in `dir`; its standard output, and in *status (if
// given) its exit status, -1 when a signal ended it.
std::string Shell(const std::string& command, const std::string& dir, int* status = nullptr);
// Runs the program in `dir` with its stderr on a terminal (a pty) and its
// stdout on /dev/null; `out` of the result is what the terminal showed.
RunResult RunToolOnTerminal(const std::vector<std::string>& args, const std::string& dir);

// A fresh folder removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder, without . and .. and the program's run.out/run.err.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

struct Sound {
  int channels = 0;
  int rate = 0;
  int format = 0;
  std::vector<float> samples;  // interleaved
  int64_t Frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
  float At(int64_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// White noise of `level` peak from a fixed generator, the same on every run.
Sound Noise(int channels, int rate, int64_t frames, float level, uint32_t seed = 1);

// Writes a sound file (float WAV unless told). Fails the test on error.
void WriteSound(const std::string& path, const Sound& s, int format = 0);
// Reads a sound file; .channels is 0 when it cannot be read.
Sound ReadSound(const std::string& path);
bool Exists(const std::string& path);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// The number that follows "key": in a JSON text, searching from `from`;
// NaN when absent or null.
double JsonNumber(const std::string& json, const std::string& key, size_t from = 0);

}  // namespace cli_test

#endif  // TAMBORIX_TESTS_TOOLS_CLI_HARNESS_H
