// The lock of `tamborix desktop`; see desktop_lock.h.
#include "tools/desktop/desktop_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/errors.h"

namespace tamborix {

namespace {

// Picks a lock file path from the scope and the environment, then holds an flock on that file for
// as long as the DesktopLock object lives. The constructor first tries the lock without blocking,
// and only when that fails does it print a notice and wait. Release leaves the file in place,
// since the lock belongs to the open descriptor and not to the file's existence.
const char kLockName[] = "tamborix-desktop.lock";

// A relative value counts as unset, so the caller moves on to its next choice.
std::string AbsoluteEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}

}  // namespace

std::string DesktopLockPath(bool system) {
  if (system) return std::string("/run/lock/") + kLockName;
  const std::string runtime = AbsoluteEnvironment("XDG_RUNTIME_DIR");
  if (!runtime.empty()) return runtime + "/" + kLockName;
  const std::string state = AbsoluteEnvironment("XDG_STATE_HOME");
  if (!state.empty()) return state + "/" + kLockName;
  const std::string home = AbsoluteEnvironment("HOME");
  if (home.empty()) throw RunError("HOME is not set: cannot find the user's folders");
  return home + "/.local/state/" + kLockName;
}

DesktopLock::DesktopLock(bool system) {
  const std::string path = DesktopLockPath(system);
  const std::string folder = path.substr(0, path.rfind('/'));
  mkdir(folder.c_str(), 0700);  // the state home of a fresh account; a failure shows below
  // O_CLOEXEC keeps the descriptor out of programs this process starts.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw RunError("cannot open the lock file " + path + ": " + std::strerror(errno));
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  std::fprintf(stderr, "Waiting for another tamborix desktop to finish (%s)...\n", path.c_str());
  std::fflush(stderr);
  while (flock(fd_, LOCK_EX) != 0) {
    // EINTR only means a signal cut the wait short, so the loop asks again.
    if (errno != EINTR) throw RunError("cannot lock " + path + ": " + std::strerror(errno));
  }
}

DesktopLock::~DesktopLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace tamborix
