// The packed part of the tech's frame transposes (tech_frames.cpp), one file
// per instruction set: tech_frames_sse2.cpp where the compiler targets SSE2
// (x86-64 and i386) and the build has SIMD, tech_frames_scalar.cpp (no packed
// part) elsewhere. Each file builds its functions only under its own
// condition below, so the choice is made here, once, and never in
// tech_frames.cpp.
#ifndef TAMBORIX_DLL_TECH_FRAMES_PACKED_H
#define TAMBORIX_DLL_TECH_FRAMES_PACKED_H

#include <cstdint>

#if defined(__SSE2__) && !defined(TAMBORIX_NO_SIMD)
#define TAMBORIX_TECH_FRAMES_SSE2 1
#else
#define TAMBORIX_TECH_FRAMES_SSE2 0
#endif

// The leading frames of a part that the packed loops move, a multiple of
// four: 2, 6 and 8 channels (all fed, for the interleave). 0 where they take
// none, and for the deinterleave also where a sample of 2^20 or more in
// magnitude (or not a number) was among them: the caller then moves every
// frame of the part itself, through the input bound.
uint32_t DeinterleavePacked(const float* x, uint32_t count, uint32_t channels, float* const rows[],
                            uint32_t at);
uint32_t InterleavePacked(const float* const rows[], uint32_t at, uint32_t count,
                          uint32_t channels, float* y);

#endif  // TAMBORIX_DLL_TECH_FRAMES_PACKED_H
