/*
 * Supplies the machinery a batch runs on: a thread pool, a stop flag set by SIGINT, the --jobs
 * parser and the text of the progress and closing lines. RunPool's workers draw positions from one
 * atomic counter and test a caller's stop function before each, while the calling thread waits and
 * ticks. StopOnInterrupt installs the handler for its own lifetime; its flag reaches the pool only
 * if the caller's stop function reads it.
 */
#include "tools/batch/batch.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tools/errors.h"

namespace tamborix {

namespace {

volatile sig_atomic_t g_stopRequested = 0;
struct sigaction g_previousInterrupt;

// The first signal only sets the flag. The next puts the saved action back and raises the signal
// again; as SIGINT is blocked while its own handler runs, the saved action takes over once this
// one returns.
void OnInterrupt(int sig) {
  if (g_stopRequested) {
    sigaction(sig, &g_previousInterrupt, nullptr);
    raise(sig);
    return;
  }
  g_stopRequested = 1;
}

std::string Fixed(double v, int decimals) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// Rounds to whole seconds before choosing units, so 59.6 gives "1 min 00 s", not "60 s". From an
// hour up the seconds are dropped: 3725 gives "1 h 02 min".
std::string Duration(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char buffer[48];
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld h %02lld min", s / 3600, s / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(buffer, sizeof buffer, "%lld min %02lld s", s / 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld s", s);
  }
  return buffer;
}

}  // namespace

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int cores = CPU_COUNT(&set);
  return cores < 1 ? 1 : (cores > kMaxJobs ? kMaxJobs : cores);
}

int ParseJobs(const std::string& text) {
  const std::string accepted = "; accepted: 1 to " + std::to_string(kMaxJobs);
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0') {
    throw UsageError("--jobs " + text + ": not a whole number" + accepted);
  }
  if (errno == ERANGE || value < 1 || value > kMaxJobs) {
    throw UsageError("--jobs " + text + ": out of range" + accepted);
  }
  return static_cast<int>(value);
}

StopOnInterrupt::StopOnInterrupt() {
  // Clears a stop left from an earlier batch in this process.
  g_stopRequested = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, nullptr, &g_previousInterrupt);
  // Ignored by the parent (a background job of a shell): left ignored.
  if (g_previousInterrupt.sa_handler == SIG_IGN) return;
  sigaction(SIGINT, &action, &g_previousInterrupt);
}

StopOnInterrupt::~StopOnInterrupt() { sigaction(SIGINT, &g_previousInterrupt, nullptr); }

bool StopOnInterrupt::Requested() { return g_stopRequested != 0; }

void StopOnInterrupt::Request() { g_stopRequested = 1; }

size_t RunPool(const std::vector<size_t>& order, int jobs, const std::function<void(size_t)>& work,
               const std::function<bool()>& stop, const std::function<void()>& tick,
               double tickSeconds) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> started{0};
  std::mutex mutex;
  std::condition_variable finished;
  int running = 0;
  const auto worker = [&] {
    for (;;) {
      // Tested before an index is taken, so a stop never abandons a file that was already handed
      // out.
      if (stop && stop()) break;
      const size_t k = next.fetch_add(1);
      if (k >= order.size()) break;
      started.fetch_add(1);
      work(order[k]);
    }
    const std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_all();
  };
  // No more threads than entries: 8 jobs for 3 files start 3. An empty order starts none and
  // returns 0.
  const size_t threads = std::min<size_t>(static_cast<size_t>(jobs < 1 ? 1 : jobs), order.size());
  std::vector<std::thread> pool;
  {
    // Set before any thread exists, since a quick worker may decrement it while others are still
    // being created.
    const std::lock_guard<std::mutex> lock(mutex);
    running = static_cast<int>(threads);
  }
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  {
    std::unique_lock<std::mutex> lock(mutex);
    const auto step = std::chrono::duration<double>(tickSeconds > 0 ? tickSeconds : 1.0);
    while (running > 0) {
      // Wakes on the timeout, on a worker's end or spuriously, so the loop tests the count again
      // each time.
      finished.wait_for(lock, step);
      if (tick && running > 0) {
        // Released during tick so that a slow one does not hold up workers that are finishing.
        lock.unlock();
        tick();
        lock.lock();
      }
    }
  }
  // A zero count does not mean the threads have left the lambda; they must end before the locals
  // they refer to go.
  for (std::thread& t : pool) t.join();
  return std::min(started.load(), order.size());
}

// With 3 of 10 files, 5400 s of audio, 30 of 100 bytes and 120 s elapsed: "3/10 files, 1.50 h of
// audio, 0.75 h/min, about 4 min 40 s left", the last from 120 * 70 / 30 = 280 s. Parts that would
// divide by zero are left out.
std::string BatchProgressLine(size_t filesDone, size_t filesTotal, double audioSecondsDone,
                              double bytesDone, double bytesTotal, double elapsedSeconds) {
  std::string line = std::to_string(filesDone) + "/" + std::to_string(filesTotal) + " files, " +
                     Fixed(audioSecondsDone / 3600.0, 2) + " h of audio";
  if (elapsedSeconds > 0 && audioSecondsDone > 0) {
    line += ", " + Fixed(audioSecondsDone / 3600.0 / (elapsedSeconds / 60.0), 2) + " h/min";
  }
  if (bytesDone > 0 && bytesTotal > bytesDone && elapsedSeconds > 0) {
    line += ", about " + Duration(elapsedSeconds * (bytesTotal - bytesDone) / bytesDone) + " left";
  }
  return line;
}

std::string BatchTallyLine(const BatchTally& tally, bool interrupted) {
  std::string line = interrupted ? "interrupted: " : "";
  line += std::to_string(tally.done) + " of " + std::to_string(tally.total) + " files leveled";
  if (tally.skipped > 0) line += ", " + std::to_string(tally.skipped) + " skipped (already there)";
  if (tally.failed > 0) line += ", " + std::to_string(tally.failed) + " failed";
  if (tally.NotStarted() > 0) line += ", " + std::to_string(tally.NotStarted()) + " not started";
  return line;
}

}  // namespace tamborix
