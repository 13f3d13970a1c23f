// Which instruction set the block path runs its heaviest passes on.
//
// The engine is built for its baseline (SSE2 on x86, or the plain scalar
// paths); where the build also carries kernels for AVX2 (x86-64 builds) the
// block path can run those instead. Every kernel computes exactly the floats
// of the baseline: each lane of a packed instruction performs the same IEEE
// operation, with the same rounding, in the same order, as the scalar code it
// stands for; nothing is reassociated or fused.
//
// The engine keeps no global state, so it does not remember a choice: the
// caller asks once which kernels the processor can run
// (EngineFastestKernels) and hands its choice to every block
// (EngineProcessBlock with an EngineKernels argument). Nothing is detected
// when a program or a library is loaded.
#ifndef TAMBORIX_ENGINE_ENGINE_KERNELS_H
#define TAMBORIX_ENGINE_ENGINE_KERNELS_H

#include <cstdint>

enum class EngineKernels : int32_t {
  kBaseline = 0,  // the build's own paths (SSE2, or scalar)
  kAvx2 = 1,      // AVX2 kernels for the band passes and the leveling gain stage
  kAvx512 = 2,    // an AVX-512 kernel for the band passes, AVX2 for the others
};

// Whether `kernels` runs the AVX2 kernels of the passes that have them
// (kAvx2, and kAvx512 for all but the band passes).
inline bool EngineKernelsUseAvx2(EngineKernels kernels) {
  return kernels == EngineKernels::kAvx2 || kernels == EngineKernels::kAvx512;
}

// Whether this build carries `kernels` and this processor (and its operating
// system, for the 256- and 512-bit registers) can run them. kBaseline always
// can.
bool EngineKernelsAvailable(EngineKernels kernels);

// The fastest kernels EngineKernelsAvailable allows. Reads the processor's
// feature flags on every call: call it once, at construction or set-up.
EngineKernels EngineFastestKernels();

#endif  // TAMBORIX_ENGINE_ENGINE_KERNELS_H
