// The instruction set of the engine's baseline kernels: SSE2, or the plain
// scalar forms.
//
// SSE2 is the most the baseline uses: the 32-bit Windows module is built for
// processors that may have no more. Every SSE2 form computes exactly the
// floats of its scalar form: each lane of a packed instruction performs the
// same IEEE operation, with the same rounding, as the scalar instruction it
// stands for, and nothing is reassociated, fused or approximated. Machines
// without SSE2, and builds with TAMBORIX_NO_SIMD defined (the tests build
// one), run the scalar forms everywhere. Only files in engine/kernels read
// this header; the stages reach the kernels through kernels.h.
#ifndef TAMBORIX_ENGINE_KERNELS_INSTRUCTION_SET_H
#define TAMBORIX_ENGINE_KERNELS_INSTRUCTION_SET_H

#if defined(__SSE2__) && !defined(TAMBORIX_NO_SIMD)
#define TAMBORIX_SSE2 1
#include <emmintrin.h>
#else
#define TAMBORIX_SSE2 0
#endif

#endif  // TAMBORIX_ENGINE_KERNELS_INSTRUCTION_SET_H
