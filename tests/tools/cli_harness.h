// Helpers for running the tamborix program and handling its files.
#ifndef TAMBORIX_TESTS_TOOLS_CLI_HARNESS_H
#define TAMBORIX_TESTS_TOOLS_CLI_HARNESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cli_test {

struct RunResult {
  int status = -1;  // exit status, or -1 when a signal ended the program
  int signal = 0;   // the signal that ended it, or 0
  std::string out, err;
};

struct RunLimits {
  long long fileSizeBytes = -1;  // RLIMIT_FSIZE for the program, -1 for none
  bool oneCore = false;          // the program may run on one core only
};

// Runs the program with these arguments in `dir`, no standard input.
RunResult RunTool(const std::vector<std::string>& args, const std::string& dir,
              RunLimits limits = {});
// Starts the program and returns its pid; stdout and stderr go to files in
// `dir` (run.out, run.err).
pid_t Start(const std::vector<std::string>& args, const std::string& dir);
RunResult Wait(pid_t pid, const std::string& dir);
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
