// Which kernels this build carries and this processor runs. The AVX2 test
// reads the processor's feature flags itself (cpuid, and xgetbv for the
// operating system's saving of the 256-bit registers) when asked, so that
// nothing runs when the engine is loaded.
#include "engine/engine_kernels.h"

#if defined(TAMBORIX_AVX2_KERNELS) && defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#define TAMBORIX_CAN_ASK_CPU 1
#else
#define TAMBORIX_CAN_ASK_CPU 0
#endif

namespace {

#if TAMBORIX_CAN_ASK_CPU
constexpr unsigned kYmmStateSaved = 0x6;  // XCR0: SSE and AVX state

bool ProcessorRunsAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & kYmmStateSaved) != kYmmStateSaved) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
}
#else
bool ProcessorRunsAvx2() { return false; }
#endif

}  // namespace

bool EngineKernelsAvailable(EngineKernels kernels) {
  switch (kernels) {
    case EngineKernels::kBaseline: return true;
    case EngineKernels::kAvx2: return ProcessorRunsAvx2();
  }
  return false;
}

EngineKernels EngineFastestKernels() {
  return EngineKernelsAvailable(EngineKernels::kAvx2) ? EngineKernels::kAvx2
                                                      : EngineKernels::kBaseline;
}
