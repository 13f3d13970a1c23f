// No heap traffic on the streaming path: after Init, Process (and the
// parameter calls a host makes between buffers) never allocate or free,
// whatever the buffer sizes, channel layouts, settings and content. Counted
// by replacing the global operator new and delete and, in builds without a
// sanitizer (which brings its own malloc), the C allocation functions too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "tests/reliability/content.h"

// In builds without a sanitizer the C allocation functions are counted as
// well, on their way to the C library's own; operator new and delete then
// take the C library's directly, so that nothing counts twice.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
#define TAMBORIX_COUNT_MALLOC 1
extern "C" {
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
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
void RawFree(void* p) { std::free(p); }
#endif

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> frees{0};

void CountAllocation() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
void CountFree(void* p) {
  if (p != nullptr && counting.load(std::memory_order_relaxed)) frees.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t size) {
  CountAllocation();
  void* p = RawAllocate(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  CountAllocation();
  const std::size_t a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  void* p = RawAllocateAligned(size != 0 ? size : 1, a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void Release(void* p) {
  CountFree(p);
  RawFree(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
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


// The C allocation functions, counted.
#ifdef TAMBORIX_COUNT_MALLOC
extern "C" {
void* malloc(std::size_t size) {
  CountAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  CountAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  CountAllocation();
  CountFree(p);
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  CountAllocation();
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  CountAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  CountAllocation();
  *p = __libc_memalign(alignment, size);
  return *p != nullptr ? 0 : ENOMEM;
}
void free(void* p) {
  CountFree(p);
  __libc_free(p);
}
}
#endif

namespace {

struct Counts {
  long allocations;
  long frees;
};

// Runs `f` with the counters on and returns what it did to the heap.
template <typename F>
Counts Counted(F&& f) {
  const long a = allocations.load(), r = frees.load();
  counting = true;
  f();
  counting = false;
  return {allocations.load() - a, frees.load() - r};
}

struct TechDeleter {
  void operator()(ZALTechWrapper* tech) const { ZALDestroyTechInstance(tech); }
};

// The counters see what they should: a buffer made and released while they
// run counts once each way.
TEST(NoHeapInProcess, TheCountersSeeAnAllocation) {
  volatile float* sink = nullptr;
  const Counts c = Counted([&] {
    std::vector<float> v(100, 1.0f);
    sink = v.data();
  });
  (void)sink;
  EXPECT_EQ(c.allocations, 1);
  EXPECT_EQ(c.frees, 1);
#ifdef TAMBORIX_COUNT_MALLOC
  volatile void* raw = nullptr;
  const Counts m = Counted([&] {
    void* p = std::malloc(24);
    raw = p;
    std::free(p);
  });
  (void)raw;
  EXPECT_EQ(m.allocations, 1);
  EXPECT_EQ(m.frees, 1);
#endif
}

// Ten thousand Process calls over five stream layouts, sizes from 0 to 5000
// frames, content from silence to NaN runs and hot noise, parameters moved
// between calls, some calls in place: not one allocation or free inside
// Process, SetParameter or GetParameter.
TEST(NoHeapInProcess, TenThousandCallsOfVariedSizes) {
  const struct {
    uint32_t rate, inputs, outputs;
  } layouts[] = {{48000, 2, 2}, {44100, 6, 6}, {32000, 8, 8}, {48000, 8, 2}, {96000, 2, 8}};
  constexpr uint32_t kLongest = 5000;
  constexpr int kCallsPerLayout = 2000;
  std::mt19937 random(2024);
  std::vector<float> input(kLongest * 8), output(kLongest * 8);
  Counts process{0, 0}, parameters{0, 0};
  int calls = 0, refused = 0;
  for (const auto& l : layouts) {
    std::unique_ptr<ZALTechWrapper, TechDeleter> tech(ZALCreateTechInstance());
    ASSERT_NE(tech, nullptr);
    ASSERT_TRUE(tech->LockedInit(l.rate, l.inputs, l.outputs, true));
    reliability::Content content(l.inputs, l.rate, calls + 1);
    for (int k = 0; k < kCallsPerLayout; ++k, ++calls) {
      // Mostly host-like sizes, with the block edges and the extremes.
      static const uint32_t edges[] = {0, 1, 255, 256, 257, 511, 512, 513, kLongest};
      const uint32_t frames = random() % 4 == 0 ? edges[random() % 9] : random() % (kLongest + 1);
      content.Fill(input.data(), frames);
      if (k % 20 == 0) {
        const uint32_t id = random() % 13;
        const int32_t value = static_cast<int32_t>(random() % 100) - 70;
        const Counts p = Counted([&] {
          int32_t readBack = 0;
          tech->SetParameter(id, value);
          tech->GetParameter(id, &readBack);
        });
        parameters.allocations += p.allocations;
        parameters.frees += p.frees;
      }
      // Every third call in place, where the layout allows it.
      float* out = l.outputs <= l.inputs && k % 3 == 0 ? input.data() : output.data();
      bool ok = false;
      const Counts c = Counted([&] { ok = tech->Process(input.data(), frames, out); });
      process.allocations += c.allocations;
      process.frees += c.frees;
      refused += ok ? 0 : 1;
    }
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(process.allocations, 0);
  EXPECT_EQ(process.frees, 0);
  EXPECT_EQ(parameters.allocations, 0);
  EXPECT_EQ(parameters.frees, 0);
}

}  // namespace
