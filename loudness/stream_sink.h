// Where a stream of interleaved frames goes, chunk by chunk: the file
// tool's streaming loop hands its output to one, and delivery's passes are
// sinks that measure, or change and hand on, what they take.
#ifndef TAMBORIX_LOUDNESS_STREAM_SINK_H
#define TAMBORIX_LOUDNESS_STREAM_SINK_H

#include <cstdint>

namespace tamborix {

// Where the aligned output goes, in chunks of file frames.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // A chunk of chunkFrames frames to fill with the stream's output.
  virtual float* Buffer() = 0;
  // Frames [offset, offset + frames) of that chunk are the next output
  // frames. The sink may change them in place.
  virtual void Take(int64_t offset, int64_t frames) = 0;
};

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_STREAM_SINK_H
