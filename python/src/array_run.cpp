#include "python/src/array_run.h"

#include <algorithm>
#include <vector>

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

// The aligned output copied into the result array, frame after frame.
class ArraySink : public StreamSink {
 public:
  ArraySink(float* data, int64_t frames, int channels, int64_t chunk)
      : data_(data), frames_(frames), channels_(channels),
        chunk_(static_cast<size_t>(chunk) * channels) {}
  float* Buffer() override { return chunk_.data(); }
  void Take(int64_t offset, int64_t frames) override {
    frames = std::min(frames, frames_ - at_);
    const float* from = chunk_.data() + offset * channels_;
    std::copy(from, from + frames * channels_, data_ + at_ * channels_);
    at_ += frames;
  }

 private:
  float* data_;
  int64_t frames_;
  int channels_;
  std::vector<float> chunk_;
  int64_t at_ = 0;
};

}  // namespace

void LevelFrames(const float* input, int64_t frames, int channels, uint32_t rate,
                 const LevelSettings& settings, float* output) {
  const HostChannels hostChannels = ArrayChannels(channels);
  TechHost host(rate, static_cast<uint32_t>(hostChannels.Host()), settings);
  StreamPlan plan;
  plan.bufferFrames = settings.bufferFrames;
  plan.chunkFrames = ChunkFramesFor(plan.bufferFrames, kChunkFrames);
  plan.delay = StreamDelay(settings);
  plan.keepLatency = false;
  ArraySource source(input, frames, channels, plan.chunkFrames);
  ArraySink sink(output, frames, channels, plan.chunkFrames);
  StreamThroughTech(source, host, hostChannels, plan, sink, {}, {});
}

Loudness MeasureFrames(const float* input, int64_t frames, int channels, uint32_t rate) {
  LoudnessMeter meter(channels, rate, false);
  meter.Add(input, frames);
  return meter.Result();
}

}  // namespace tamborix::python
