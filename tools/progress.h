// A progress bar on stderr, shown only when stderr is a terminal.
#ifndef TAMBORIX_TOOLS_PROGRESS_H
#define TAMBORIX_TOOLS_PROGRESS_H

#include <cstdint>
#include <string>

namespace tamborix {

class Progress {
 public:
  // `total` frames, or 0 or less when unknown.
  Progress(const std::string& label, int64_t total, uint32_t rate, bool quiet);
  ~Progress();
  void Update(int64_t done);
  // Clears the bar's line.
  void Finish();

 private:
  std::string label_;
  int64_t total_;
  uint32_t rate_;
  bool enabled_;
  int shown_ = -1;
  double lastTime_ = -1;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_PROGRESS_H
