#include "python/src/array_run.h"

#include <algorithm>
#include <cstring>

#include "python/src/array_channels.h"
#include "tools/level_stream.h"
#include "tools/tech_host.h"

namespace tamborix::python {

namespace {

// Frames per chunk handed through the loop, as the tool's file runs do.
constexpr int64_t kChunkFrames = 65536;

// The array's frames in chunks, lent in place.
class ArraySource : public StreamSource {
 public:
  ArraySource(const float* data, int64_t frames, int channels, int64_t chunk)
      : data_(data), frames_(frames), channels_(channels), chunk_(chunk) {}
  int64_t Next(const float** data) override {
    const int64_t n = std::min(chunk_, frames_ - at_);
    *data = data_ + at_ * channels_;
    at_ += n;
    return n;
  }

 private:
  const float* data_;
  int64_t frames_;
  int channels_;
  int64_t chunk_;
  int64_t at_ = 0;
};

// The stream written where each of its frames belongs: chunk by chunk at
// the stream's own frame positions, so that the aligned output needs no
// copy. Should a chunk's output not start where the last one ended, it is
// moved there.
class StreamRoomSink : public StreamSink {
 public:
  StreamRoomSink(float* stream, int64_t lead, int channels)
      : stream_(stream), lead_(lead), channels_(channels) {}
  float* Buffer() override { return chunk_ = stream_ + next_ * channels_; }
  void Take(int64_t offset, int64_t frames) override {
    const float* from = chunk_ + offset * channels_;
    float* to = stream_ + (lead_ + taken_) * channels_;
    if (from != to) std::memmove(to, from, static_cast<size_t>(frames * channels_) * sizeof(float));
    taken_ += frames;
    next_ = lead_ + taken_;
  }

 private:
  float* stream_;
  int64_t lead_;
  int channels_;
  float* chunk_ = nullptr;
  int64_t next_ = 0;   // stream frame where the next chunk starts
  int64_t taken_ = 0;  // output frames so far
};

StreamPlan PlanFor(const LevelSettings& settings) {
  StreamPlan plan;
  plan.bufferFrames = settings.bufferFrames;
  plan.chunkFrames = ChunkFramesFor(plan.bufferFrames, kChunkFrames);
  plan.delay = StreamDelay(settings);
  plan.keepLatency = false;
  return plan;
}

}  // namespace

StreamRoom RoomFor(int64_t frames, const LevelSettings& settings) {
  const StreamPlan plan = PlanFor(settings);
  // The last chunk starts before the stream's end (frames + delay) and is
  // written whole.
  return {plan.delay, frames + plan.delay + plan.chunkFrames};
}

void LevelFrames(const float* input, int64_t frames, int channels, uint32_t rate,
                 const LevelSettings& settings, float* stream) {
  const HostChannels hostChannels = ArrayChannels(channels);
  TechHost host(rate, static_cast<uint32_t>(hostChannels.Host()), settings);
  const StreamPlan plan = PlanFor(settings);
  ArraySource source(input, frames, channels, plan.chunkFrames);
  StreamRoomSink sink(stream, RoomFor(frames, settings).lead, channels);
  StreamThroughTech(source, host, hostChannels, plan, sink, {}, {});
}

Loudness MeasureFrames(const float* input, int64_t frames, int channels, uint32_t rate) {
  LoudnessMeter meter(channels, rate, false);
  meter.Add(input, frames);
  return meter.Result();
}

}  // namespace tamborix::python
