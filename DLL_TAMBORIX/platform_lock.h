// The platform layer's lock: the meaning of a Windows critical section
// (initialise, enter, leave, delete) on every platform. A real critical
// section where _WIN32 is defined, a standard recursive mutex elsewhere (a
// critical section may be entered again by the thread that holds it), and
// nothing at all in a build with one thread (TAMBORIX_SINGLE_THREAD: the
// WebAssembly module), where no other thread can hold it.
#ifndef TAMBORIX_DLL_PLATFORM_LOCK_H
#define TAMBORIX_DLL_PLATFORM_LOCK_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif !defined(TAMBORIX_SINGLE_THREAD)
#include <mutex>
#endif

class PlatformLock {
 public:
  PlatformLock() { Initialize(); }
  ~PlatformLock() { Delete(); }
  PlatformLock(const PlatformLock&) = delete;
  PlatformLock& operator=(const PlatformLock&) = delete;

  void Enter() {
#ifdef _WIN32
    EnterCriticalSection(&section_);
#elif !defined(TAMBORIX_SINGLE_THREAD)
    mutex_.lock();
#endif
  }
  void Leave() {
#ifdef _WIN32
    LeaveCriticalSection(&section_);
#elif !defined(TAMBORIX_SINGLE_THREAD)
    mutex_.unlock();
#endif
  }

 private:
  void Initialize() {
#ifdef _WIN32
    InitializeCriticalSection(&section_);
#endif
  }
  void Delete() {
#ifdef _WIN32
    DeleteCriticalSection(&section_);
#endif
  }
#ifdef _WIN32
  CRITICAL_SECTION section_;
#elif !defined(TAMBORIX_SINGLE_THREAD)
  std::recursive_mutex mutex_;
#endif
};

// Holds a PlatformLock for one scope.
class PlatformLockGuard {
 public:
  explicit PlatformLockGuard(PlatformLock& lock) : lock_(lock) { lock_.Enter(); }
  ~PlatformLockGuard() { lock_.Leave(); }
  PlatformLockGuard(const PlatformLockGuard&) = delete;
  PlatformLockGuard& operator=(const PlatformLockGuard&) = delete;

 private:
  PlatformLock& lock_;
};

#endif  // TAMBORIX_DLL_PLATFORM_LOCK_H
