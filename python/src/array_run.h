// Whole arrays through the tool's code: leveled by its streaming loop
// (tools/level_stream.h) with the tool's host of the tech, so that the
// result is, sample for sample, what `tamborix level` writes as float; and
// measured by its loudness meter (tools/loudness.h).
#ifndef TAMBORIX_PYTHON_ARRAY_RUN_H
#define TAMBORIX_PYTHON_ARRAY_RUN_H

#include <cstdint>

#include "tools/loudness.h"
#include "tools/options.h"

namespace tamborix::python {

// `frames` interleaved frames of `channels` leveled into `output` (as many
// frames), aligned with the input: the delay dropped, the tail flushed.
// Throws RunError.
void LevelFrames(const float* input, int64_t frames, int channels, uint32_t rate,
                 const LevelSettings& settings, float* output);

// The loudness of `frames` interleaved frames. Throws RunError.
Loudness MeasureFrames(const float* input, int64_t frames, int channels, uint32_t rate);

}  // namespace tamborix::python

#endif  // TAMBORIX_PYTHON_ARRAY_RUN_H
