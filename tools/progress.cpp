/*
 * Redraws one status line on stderr in place. Update limits how often it prints, and Finish erases
 * the line, at the latest from the destructor. A negative lastTime_ means nothing is on screen, so
 * a second Finish does nothing.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace tamborix {

namespace {
double Now() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}
}  // namespace

Progress::Progress(const std::string& label, int64_t total, uint32_t rate, bool quiet)
    : label_(label), total_(total), rate_(rate), enabled_(!quiet && isatty(STDERR_FILENO)) {}

Progress::~Progress() { Finish(); }

void Progress::Update(int64_t done) {
  if (!enabled_) return;
  const double now = Now();
  if (total_ > 0 && total_ < INT64_MAX / 2) {
    const int percent = static_cast<int>(done >= total_ ? 100 : done * 100 / total_);
    // An unchanged percentage is redrawn after half a second so that the seconds keep moving; a
    // new one is drawn at once.
    if (percent == shown_ && now - lastTime_ < 0.5) return;
    shown_ = percent;
    // At 50 percent, filled is 15: the precisions cut both strings to 15 characters.
    const int width = 30, filled = percent * width / 100;
    std::fprintf(stderr, "\r%s [%.*s%.*s] %3d%%  %.1f / %.1f s", label_.c_str(), filled,
                 "##############################", width - filled,
                 "..............................", percent, static_cast<double>(done) / rate_,
                 static_cast<double>(total_) / rate_);
  } else {
    if (now - lastTime_ < 0.2) return;
    std::fprintf(stderr, "\r%s %.1f s", label_.c_str(), static_cast<double>(done) / rate_);
  }
  lastTime_ = now;
  std::fflush(stderr);
}

void Progress::Finish() {
  if (!enabled_ || lastTime_ < 0) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  lastTime_ = -1;
}

}  // namespace tamborix
