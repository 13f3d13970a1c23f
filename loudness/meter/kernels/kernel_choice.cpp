// Which of the meter's kernels this build carries and this processor runs.
// The processor is asked when a meter is opened, never when the library is
// loaded.
#include "loudness/meter/kernels/meter_kernels.h"

namespace tamborix::meter {

namespace {

#if defined(TAMBORIX_METER_X86_KERNELS) && defined(__x86_64__) && defined(__GNUC__)
constexpr bool kHasSse2 = true;
// The compiler's check reads the feature flags and whether the operating
// system saves the 256-bit registers.
bool RunsAvx2() { return __builtin_cpu_supports("avx2"); }
#else
constexpr bool kHasSse2 = false;
bool RunsAvx2() { return false; }
#endif

}  // namespace

bool MeterKernelsAvailable(MeterKernels kernels) {
  switch (kernels) {
    case MeterKernels::kPlain:
    case MeterKernels::kFastest: return true;
    case MeterKernels::kSse2: return kHasSse2;
    case MeterKernels::kAvx2: return RunsAvx2();
  }
  return false;
}

KernelSet KernelsFor(MeterKernels kernels) {
  if (kernels == MeterKernels::kFastest) {
    kernels = RunsAvx2() ? MeterKernels::kAvx2 : kHasSse2 ? MeterKernels::kSse2 : MeterKernels::kPlain;
  }
  if (!MeterKernelsAvailable(kernels)) kernels = MeterKernels::kPlain;
#if defined(TAMBORIX_METER_X86_KERNELS) && defined(__x86_64__) && defined(__GNUC__)
  if (kernels == MeterKernels::kAvx2) return {FilterAvx2, PeakAvx2, TruePeakAvx2};
  if (kernels == MeterKernels::kSse2) return {FilterSse2, PeakSse2, TruePeakSse2};
#endif
  return {FilterPlain, PeakPlain, TruePeakPlain};
}

}  // namespace tamborix::meter
