// One `tamborix desktop` at a time: enable, disable and set read the record,
// change the files and write the record again, and two of them interleaved
// would leave files that no record names. Each holds an exclusive lock on a
// lock file for its whole run.
#ifndef TAMBORIX_TOOLS_DESKTOP_LOCK_H
#define TAMBORIX_TOOLS_DESKTOP_LOCK_H

#include <string>

namespace tamborix {

// The lock file: $XDG_RUNTIME_DIR/tamborix-desktop.lock for the user
// ($XDG_STATE_HOME/tamborix-desktop.lock without a runtime folder),
// /run/lock/tamborix-desktop.lock for --system.
std::string DesktopLockPath(bool system);

class DesktopLock {
 public:
  // Takes the lock, waiting for another holder after saying so on stderr.
  // Throws RunError when the lock file cannot be opened.
  explicit DesktopLock(bool system);
  ~DesktopLock();
  DesktopLock(const DesktopLock&) = delete;
  DesktopLock& operator=(const DesktopLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DESKTOP_LOCK_H
