// Moving one block between the host's interleaved frames and the engine's
// planar rows, and the bound every input sample passes on its way in.
//
// `rows[c]` is the engine row of host position c. A block's frames may lie in
// two parts (the two regions of a FIFO); `at` is the row index of a part's
// first frame. The SSE2 loops (the transposes of 2, 6 and 8 channels) move
// four frames at a time and give exactly the floats of the plain loops.
#ifndef TAMBORIX_DLL_TECH_FRAMES_H
#define TAMBORIX_DLL_TECH_FRAMES_H

#include <cstdint>

// `count` frames of `channels` samples into the rows from index `at` on,
// each sample as it reaches the engine: non-finite samples as 0.0, finite
// ones bounded to +-kInputSampleLimit (tamborix_tech.h).
void DeinterleaveFrames(const float* x, uint32_t count, uint32_t channels, float* const rows[],
                        uint32_t at);

// `count` frames of `channels` samples from the rows' index `at` on:
// positions below `fed` from their rows, the others silent.
void InterleaveFrames(const float* const rows[], uint32_t at, uint32_t count, uint32_t fed,
                     uint32_t channels, float* y);

#endif  // TAMBORIX_DLL_TECH_FRAMES_H
