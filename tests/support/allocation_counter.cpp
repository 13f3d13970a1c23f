/*
 * Replaces the program's global allocation functions with versions that add to three process-wide
 * atomic totals before passing the request on. The operators funnel into Allocate, AllocateAligned
 * and Release, which count and then call the Raw functions; the C functions count and go straight
 * to the C library. Totals only grow, so a caller reads them through AllocationsSoFar before and
 * after a piece of work and subtracts.
 */
#include "tests/support/allocation_counter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// In builds without a sanitizer the C allocation functions are counted as
// well, on their way to the C library's own; operator new and delete then
// take the C library's directly, so that nothing counts twice.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
#define TAMBORIX_COUNT_MALLOC 1
extern "C" {
// The replaced functions need these entry points: calling malloc from inside malloc would recurse
// without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}
#endif

namespace {

#ifdef TAMBORIX_COUNT_MALLOC
void* RawAllocate(std::size_t size) { return __libc_malloc(size); }
void* RawAllocateAligned(std::size_t size, std::size_t alignment) {
  return __libc_memalign(alignment, size);
}
void RawFree(void* p) { __libc_free(p); }
#else
void* RawAllocate(std::size_t size) { return std::malloc(size); }
void* RawAllocateAligned(std::size_t size, std::size_t alignment) {
  void* p = nullptr;
  // The return code decides, because p need not be meaningful after a failure.
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
void RawFree(void* p) { std::free(p); }
#endif

// Constant-initialized, so the totals are ready for allocations made by static constructors before
// main.
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
std::atomic<long> bytes{0};

void CountAllocation(std::size_t size) {
  // Relaxed order is enough: each addition is atomic, and no other data is published through the
  // totals.
  allocations.fetch_add(1, std::memory_order_relaxed);
  bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
}
void CountFree(void* p) {
  if (p != nullptr) frees.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t size) {
  CountAllocation(size);
  // A request for 0 bytes must still yield a non-null pointer, and malloc(0) may return null,
  // which would throw here. It adds 1 allocation and 0 bytes.
  void* p = RawAllocate(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  CountAllocation(size);
  // posix_memalign refuses alignments below the pointer size, so with 8-byte pointers a request
  // for 4 becomes 8.
  const std::size_t a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  void* p = RawAllocateAligned(size != 0 ? size : 1, a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Serves plain and aligned blocks alike, since the C library frees both the same way.
void Release(void* p) {
  CountFree(p);
  RawFree(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would terminate the program, so failure becomes null.
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }


// The C allocation functions, counted.
#ifdef TAMBORIX_COUNT_MALLOC
extern "C" {
void* malloc(std::size_t size) {
  CountAllocation(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  CountAllocation(count * size);
  return __libc_calloc(count, size);
}
// Counts as a new block plus the release of the old one: resizing p to 100 adds 1 allocation, 100
// bytes and 1 free, or no free when p is null.
void* realloc(void* p, std::size_t size) {
  CountAllocation(size);
  CountFree(p);
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  CountAllocation(size);
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  CountAllocation(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
  // A refused alignment is not counted and leaves *p alone. For example, 24 is a multiple of 8,
  // but 24 & 23 is 16, so it gives EINVAL.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  CountAllocation(size);
  *p = __libc_memalign(alignment, size);
  return *p != nullptr ? 0 : ENOMEM;
}
void free(void* p) {
  CountFree(p);
  __libc_free(p);
}
}
#endif

namespace tamborix_testing {

AllocationCounts AllocationsSoFar() {
  // Three separate loads, so with other threads allocating the values may belong to slightly
  // different moments.
  return {allocations.load(), frees.load(), bytes.load()};
}

}  // namespace tamborix_testing
