// How the tech obtains memory: never by throwing, since no exception may
// cross the module's C boundary. Every allocation of the tech goes through
// these two functions, which return null when the memory cannot be obtained.
//
// A build with TAMBORIX_ALLOCATION_HOOK defined (tests only) asks a hook
// before every allocation, so that a test can make any one of them fail. The
// product build has no hook: plain new (std::nothrow).
#ifndef TAMBORIX_DLL_ALLOCATION_H
#define TAMBORIX_DLL_ALLOCATION_H

#include <cstddef>
#include <cstdint>
#include <new>

#ifdef TAMBORIX_ALLOCATION_HOOK
// Asked with the size of every allocation about to be made; returning false
// makes that allocation fail. Null lets every allocation go ahead.
extern bool (*tamborixAllocationHook)(std::size_t bytes);
#endif

inline bool AllocationAllowed(std::size_t bytes) {
#ifdef TAMBORIX_ALLOCATION_HOOK
  return tamborixAllocationHook == nullptr || tamborixAllocationHook(bytes);
#else
  (void)bytes;
  return true;
#endif
}

// One value-initialised T, or null.
template <typename T>
T* TechNew() {
  if (!AllocationAllowed(sizeof(T))) return nullptr;
  return new (std::nothrow) T();
}

// `bytes` zero bytes, or null. Released with delete[].
inline uint8_t* TechNewZeroBytes(std::size_t bytes) {
  if (!AllocationAllowed(bytes)) return nullptr;
  return new (std::nothrow) uint8_t[bytes]();
}

#endif  // TAMBORIX_DLL_ALLOCATION_H
