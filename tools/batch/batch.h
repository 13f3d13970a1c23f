// Many files at once: a pool of worker threads that take the files one at
// a time (each through its own tech object, nothing shared between them),
// the stop that Ctrl-C asks for, and the tally of what became of each file.
#ifndef TAMBORIX_TOOLS_BATCH_H
#define TAMBORIX_TOOLS_BATCH_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tamborix {

// Files leveled at once at most; each holds one pending output at a time.
constexpr int kMaxJobs = 256;

// The cores this process may run on (its CPU affinity), at least 1.
int UsableCores();

// Parses the value of --jobs: a whole number from 1 to kMaxJobs. Throws
// UsageError.
int ParseJobs(const std::string& text);

// While a batch runs, the first SIGINT asks it to start no further file;
// the files under way are finished. A second SIGINT (or SIGTERM, SIGHUP)
// goes to the handler that was there before, which removes the pending
// outputs and ends the process.
class StopOnInterrupt {
 public:
  StopOnInterrupt();
  ~StopOnInterrupt();
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
  static bool Requested();
  // As if SIGINT had come (for the pool's own use and its tests).
  static void Request();
};

struct BatchTally {
  size_t total = 0;
  size_t done = 0;  // leveled, with or without warnings
  size_t failed = 0;
  size_t skipped = 0;  // left as they were (--skip-existing)
  size_t NotStarted() const { return total - done - failed - skipped; }
};

// Runs work(i) for i in `order`, on `jobs` threads, each taking the next
// index when it is free, until all are taken or `stop()` is true. `tick`
// is called on the calling thread about every `tickSeconds` while the work
// runs (may be empty). Returns how many were started. work must not throw.
size_t RunPool(const std::vector<size_t>& order, int jobs, const std::function<void(size_t)>& work,
               const std::function<bool()>& stop, const std::function<void()>& tick,
               double tickSeconds);

// The line of a batch's progress: files done of all, the audio done, the
// rate in audio hours per wall-clock minute, and the time left, reckoned
// from the bytes of input done of all (known before the files are opened).
std::string BatchProgressLine(size_t filesDone, size_t filesTotal, double audioSecondsDone,
                              double bytesDone, double bytesTotal, double elapsedSeconds);

// The closing line: how many were leveled, skipped, failed, not started.
std::string BatchTallyLine(const BatchTally& tally, bool interrupted);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_BATCH_H
