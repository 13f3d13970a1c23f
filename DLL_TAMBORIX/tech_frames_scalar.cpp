// The packed part of the frame transposes where the build has no SIMD
// (tech_frames_packed.h): none; tech_frames.cpp moves every frame itself.
#include "DLL_TAMBORIX/tech_frames_packed.h"

#if !TAMBORIX_TECH_FRAMES_SSE2
uint32_t DeinterleavePacked(const float*, uint32_t, uint32_t, float* const[], uint32_t) {
  return 0;
}

uint32_t InterleavePacked(const float* const[], uint32_t, uint32_t, uint32_t, float*) {
  return 0;
}
#endif  // !TAMBORIX_TECH_FRAMES_SSE2
