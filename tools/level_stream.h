// The streaming loop of a file run: the file's frames, in chunks, cut into
// host buffers and fed through one tech object as a host streams them; the
// tech's output aligned with the input and handed on chunk by chunk. The
// loop neither opens nor writes a file: a pass can measure the leveled
// stream without writing it, or process it further before it is written.
#ifndef TAMBORIX_TOOLS_LEVEL_STREAM_H
#define TAMBORIX_TOOLS_LEVEL_STREAM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "loudness/stream_sink.h"

namespace tamborix {

class TechHost;

// Chunks of interleaved file frames, in order.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // The next chunk: its frame count, fewer than a chunk only at the end,
  // and *data, valid until the next call.
  virtual int64_t Next(const float** data) = 0;
};

// How the file's channels feed the tech's host positions: a mono file is
// leveled as a front pair with both channels equal and written back from
// its left channel; every other file channel k feeds host position
// position[k] (in file order by default) and is written back from it.
// Host positions no file channel feeds get silence.
class HostChannels {
 public:
  explicit HostChannels(int fileChannels);
  HostChannels(const std::vector<int>& position, int hostChannels);
  // Written back in another order: output channel j from host position
  // outputPosition[j].
  HostChannels(const std::vector<int>& position, const std::vector<int>& outputPosition,
               int hostChannels);
  int File() const { return file_; }
  int Host() const { return host_; }
  // True when the file's frames are the host's frames as they are.
  bool Direct() const { return direct_; }
  // `frames` file frames into host frames, and back.
  void ToHost(const float* file, int64_t frames, float* host) const;
  void FromHost(const float* host, int64_t frames, float* file) const;

 private:
  int file_;
  int host_;
  std::vector<int> position_;
  std::vector<int> outputPosition_;
  bool direct_;
};

struct StreamPlan {
  int64_t bufferFrames = 480;  // frames per host buffer
  int64_t chunkFrames = 0;     // frames per chunk, whole host buffers
  int64_t delay = 0;           // the stream's delay, in frames
  bool keepLatency = false;    // hand on the raw stream, delay included
};

// Frames per chunk for `bufferFrames` per host buffer: whole buffers, about
// `wanted` frames, at least one buffer.
int64_t ChunkFramesFor(int64_t bufferFrames, int64_t wanted);

struct StreamCounts {
  int64_t read = 0;     // input frames
  int64_t written = 0;  // frames handed to the sink
};

// The same stream fed a chunk at a time by a caller that has the frames
// (a demuxer with several streams): each whole chunk as it comes, and a
// chunk of fewer frames (0 included) as the last, which flushes the delay.
class TechStream {
 public:
  TechStream(TechHost& host, const HostChannels& channels, const StreamPlan& plan,
             StreamSink& sink);
  TechStream(const TechStream&) = delete;
  TechStream& operator=(const TechStream&) = delete;
  // `got` file frames at `fileIn`: plan.chunkFrames, or fewer at the end.
  void Feed(const float* fileIn, int64_t got);
  bool Ended() const { return ended_; }
  const StreamCounts& Counts() const { return counts_; }

 private:
  void Step(const float* fileIn, int64_t got);
  TechHost& host_;
  const HostChannels& channels_;
  const StreamPlan plan_;
  StreamSink& sink_;
  // The stream's first `delay` frames come before the first input frame;
  // dropping them aligns the output with the input, and flushing with
  // silence delivers the input's last frames.
  const int64_t drop_;
  // A buffer the chunk cannot lend: the end of the input padded with
  // silence, or a file's frames rearranged for the host.
  std::vector<float> hostIn_;
  // The tech's output where it is not the file's frames as they are.
  std::vector<float> hostOut_;
  StreamCounts counts_;
  int64_t processed_ = 0;  // stream frames the tech has delivered
  bool ended_ = false;
};

// Streams `source` through `host` into `sink`. The sink receives the
// stream's frames [drop, read + delay), where drop is the delay or, with
// keepLatency, 0: the input's length, aligned with it, or the raw stream.
// `onInput` (may be empty) sees each chunk as read; `onProgress` (may be
// empty) the frames read so far.
StreamCounts StreamThroughTech(StreamSource& source, TechHost& host, const HostChannels& channels,
                               const StreamPlan& plan, StreamSink& sink,
                               const std::function<void(const float*, int64_t)>& onInput,
                               const std::function<void(int64_t)>& onProgress);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_LEVEL_STREAM_H
