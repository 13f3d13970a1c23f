// The engine's choice between its SSE2 paths and its plain scalar paths.
//
// SSE2 is the most the engine uses: the 32-bit Windows module is built for
// processors that may have no more. Every SSE2 path computes exactly the
// floats of its scalar path: each lane of a packed instruction performs the
// same IEEE operation, with the same rounding, as the scalar instruction it
// stands for, and nothing is reassociated, fused or approximated. Machines
// without SSE2, and builds with TAMBORIX_NO_SIMD defined (the tests build
// one), run the plain form everywhere: the scalar code, written for every
// configuration the engine accepts, to which the SSE2 paths also fall back
// for any configuration but the one in use.
#ifndef TAMBORIX_ENGINE_STAGES_SIMD_H
#define TAMBORIX_ENGINE_STAGES_SIMD_H

#if defined(__SSE2__) && !defined(TAMBORIX_NO_SIMD)
#define TAMBORIX_SSE2 1
#include <emmintrin.h>
#else
#define TAMBORIX_SSE2 0
#endif

#endif  // TAMBORIX_ENGINE_STAGES_SIMD_H
