// Which kernels this build carries and this processor runs. The tests read
// the processor's feature flags themselves (cpuid, and xgetbv for the
// operating system's saving of the wider registers) when asked, so that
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
constexpr unsigned kYmmStateSaved = 0x6;   // XCR0: SSE and AVX state
constexpr unsigned kZmmStateSaved = 0xe6;  // and the mask and 512-bit register state

// The state the operating system saves (XCR0), or 0 where it saves none.
unsigned SavedState() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return 0;
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

// Leaf 7's feature bits: EBX, or 0.
unsigned ExtendedFeatures(unsigned* ecx) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  *ecx = 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return 0;
  *ecx = c;
  return b;
}

bool ProcessorRunsAvx2() {
  unsigned ecx = 0;
  return (SavedState() & kYmmStateSaved) == kYmmStateSaved &&
         (ExtendedFeatures(&ecx) & bit_AVX2) != 0;
}

// AVX-512 where its 512-bit operations run at the core's full clock: the
// processors that also have VBMI2 (from Intel's Ice Lake and AMD's Zen 4
// on). The first generations without it lower the core's clock while
// 512-bit arithmetic runs, which would cost more than the kernel saves.
bool ProcessorRunsAvx512() {
  unsigned ecx = 0;
  const unsigned ebx = ExtendedFeatures(&ecx);
  return ProcessorRunsAvx2() && (SavedState() & kZmmStateSaved) == kZmmStateSaved &&
         (ebx & bit_AVX512F) != 0 && (ecx & bit_AVX512VBMI2) != 0;
}
#else
bool ProcessorRunsAvx2() { return false; }
bool ProcessorRunsAvx512() { return false; }
#endif

}  // namespace

bool EngineKernelsAvailable(EngineKernels kernels) {
  switch (kernels) {
    case EngineKernels::kBaseline: return true;
    case EngineKernels::kAvx2: return ProcessorRunsAvx2();
    case EngineKernels::kAvx512: return ProcessorRunsAvx512();
  }
  return false;
}

EngineKernels EngineFastestKernels() {
  if (EngineKernelsAvailable(EngineKernels::kAvx512)) return EngineKernels::kAvx512;
  if (EngineKernelsAvailable(EngineKernels::kAvx2)) return EngineKernels::kAvx2;
  return EngineKernels::kBaseline;
}
