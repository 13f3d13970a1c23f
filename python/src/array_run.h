// Whole arrays through the tool's code: leveled by its streaming loop
// (tools/level_stream.h) with the tool's host of the tech, so that the
// result is, sample for sample, what `tamborix level` writes as float; and
// measured by the loudness meter (loudness/meter/loudness_meter.h).
#ifndef TAMBORIX_PYTHON_ARRAY_RUN_H
#define TAMBORIX_PYTHON_ARRAY_RUN_H

#include <cstdint>

#include "loudness/meter/loudness_meter.h"
#include "tools/settings.h"

namespace tamborix::python {

// Where the leveled frames land: the stream is written in place, each
// frame at its own position, into `total` frames; the output, aligned with
// the input (the delay dropped, the tail flushed), is frames [lead, lead +
// input frames) of them.
struct StreamRoom {
  int64_t lead = 0;
  int64_t total = 0;
};
StreamRoom RoomFor(int64_t frames, const LevelSettings& settings);

// `frames` interleaved frames of `channels` leveled into `stream`, which
// has RoomFor(frames, settings).total frames. Throws RunError.
void LevelFrames(const float* input, int64_t frames, int channels, uint32_t rate,
                 const LevelSettings& settings, float* stream);

// The loudness of `frames` interleaved frames. Throws RunError.
Loudness MeasureFrames(const float* input, int64_t frames, int channels, uint32_t rate);

}  // namespace tamborix::python

#endif  // TAMBORIX_PYTHON_ARRAY_RUN_H
