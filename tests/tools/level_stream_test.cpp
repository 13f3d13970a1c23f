// The file run's streaming loop on its own, with the file replaced by
// memory: chunks of every size around the host buffers, the alignment, the
// flushed tail, the raw stream, and the mono mapping.
#include "tools/level_stream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tools/settings.h"
#include "tools/tech_host.h"

namespace tamborix {
namespace {

constexpr uint32_t kRate = 48000;
// The bypassed stream's delay: a block of staging and the first look-ahead.
constexpr int64_t kDelayOff = 256 + 14;

class MemorySource : public StreamSource {
 public:
  MemorySource(const std::vector<float>& samples, int channels, int64_t chunkFrames)
      : samples_(samples), channels_(channels), chunk_(chunkFrames) {}
  int64_t Next(const float** data) override {
    const int64_t total = static_cast<int64_t>(samples_.size()) / channels_;
    const int64_t n = std::min(chunk_, total - at_);
    *data = samples_.data() + at_ * channels_;
    at_ += n;
    return n;
  }

 private:
  const std::vector<float>& samples_;
  int channels_;
  int64_t chunk_;
  int64_t at_ = 0;
};

class MemorySink : public StreamSink {
 public:
  MemorySink(int channels, int64_t chunkFrames)
      : channels_(channels), chunk_(static_cast<size_t>(chunkFrames) * channels) {}
  float* Buffer() override {
    std::fill(chunk_.begin(), chunk_.end(), -7.0f);  // what the loop must overwrite
    return chunk_.data();
  }
  void Take(int64_t offset, int64_t frames) override {
    out.insert(out.end(), chunk_.begin() + offset * channels_,
               chunk_.begin() + (offset + frames) * channels_);
  }
  std::vector<float> out;

 private:
  int channels_;
  std::vector<float> chunk_;
};

std::vector<float> Noise(int64_t samples, uint32_t seed) {
  std::vector<float> v(static_cast<size_t>(samples));
  uint32_t x = seed;
  for (float& s : v) {
    x = x * 1664525u + 1013904223u;
    s = 0.4f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

std::vector<float> Stream(const std::vector<float>& in, int channels, const LevelSettings& s,
                          int64_t chunkWanted) {
  const HostChannels mapping(channels);
  TechHost host(kRate, static_cast<uint32_t>(mapping.Host()), s);
  StreamPlan plan;
  plan.bufferFrames = s.bufferFrames;
  plan.chunkFrames = ChunkFramesFor(plan.bufferFrames, chunkWanted);
  plan.delay = StreamDelay(s);
  plan.keepLatency = s.keepLatency;
  MemorySource source(in, channels, plan.chunkFrames);
  MemorySink sink(channels, plan.chunkFrames);
  const StreamCounts counts = StreamThroughTech(source, host, mapping, plan, sink, {}, {});
  EXPECT_EQ(counts.read * channels, static_cast<int64_t>(in.size()));
  EXPECT_EQ(counts.written * channels, static_cast<int64_t>(sink.out.size()));
  return sink.out;
}

// With leveling off and a bypass gain of 0 dB the stream is the input,
// delayed: aligned, the output is the input itself, whatever the lengths of
// file, chunk and host buffer.
TEST(LevelStream, BypassedStreamAlignedIsTheInputAtEveryChunkAndBufferEdge) {
  for (const int channels : {1, 2, 6}) {
    for (const uint32_t buffer : {1u, 7u, 480u}) {
      for (const int64_t frames : {0, 1, 269, 270, 271, 4 * 7 * 3 - 1, 4 * 7 * 3, 3001}) {
        SCOPED_TRACE(testing::Message() << channels << " ch, buffer " << buffer << ", " << frames
                                        << " frames");
        LevelSettings s;
        s.leveling = false;
        s.bufferFrames = buffer;
        const std::vector<float> in = Noise(frames * channels, 3);
        EXPECT_EQ(Stream(in, channels, s, 84), in);
        s.keepLatency = true;
        std::vector<float> raw(static_cast<size_t>(kDelayOff) * channels, 0.0f);
        raw.insert(raw.end(), in.begin(), in.end());
        EXPECT_EQ(Stream(in, channels, s, 84), raw);
      }
    }
  }
}

// Leveling on, the chunks the file comes in change nothing.
TEST(LevelStream, LeveledStreamDoesNotDependOnTheChunkSize) {
  for (const int channels : {1, 2, 8}) {
    LevelSettings s;
    s.sidePair = true;
    s.bufferFrames = 100;
    const std::vector<float> in = Noise(int64_t{20000} * channels, 11);
    const std::vector<float> whole = Stream(in, channels, s, 1 << 20);
    ASSERT_EQ(whole.size(), in.size());
    for (const int64_t chunk : {100, 300, 4096}) {
      EXPECT_EQ(Stream(in, channels, s, chunk), whole) << channels << " ch, chunk " << chunk;
    }
  }
}

}  // namespace
}  // namespace tamborix
