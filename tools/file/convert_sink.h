// --rate and --channels: the leveled stream downmixed and resampled on its
// way to delivery's gain, the limiter and the encoder, so that what is
// measured is what is written. The resampler is libswresample's, with
// libsoxr's where FFmpeg was built with it (Debian's is).
#ifndef TAMBORIX_TOOLS_FILE_CONVERT_SINK_H
#define TAMBORIX_TOOLS_FILE_CONVERT_SINK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loudness/stream_sink.h"

struct SwrContext;

namespace tamborix {

struct Conversion {
  int inChannels = 0, outChannels = 0;
  uint32_t inRate = 0, outRate = 0;
  std::vector<double> gains;  // outChannels rows of inChannels; empty: as they are
  bool Resamples() const { return inRate != outRate; }
};

class ConvertSink : public StreamSink {
 public:
  // Hands `next` chunks of at most chunkFrames output frames. Throws
  // RunError when the resampler cannot be made.
  ConvertSink(StreamSink& next, const Conversion& conversion, int64_t chunkFrames);
  ~ConvertSink() override;
  ConvertSink(const ConvertSink&) = delete;
  ConvertSink& operator=(const ConvertSink&) = delete;
  float* Buffer() override { return in_.data(); }
  void Take(int64_t offset, int64_t frames) override;
  // Hands on what the resampler still holds; call once after the stream.
  void Finish();
  // "soxr" or "swr", for the report.
  const char* Resampler() const { return resampler_; }

 private:
  void Pass(const float* frames, int64_t count);
  StreamSink& next_;
  Conversion c_;
  int64_t chunkFrames_;
  std::vector<float> in_, mixed_, out_;
  SwrContext* swr_ = nullptr;
  const char* resampler_ = "";
};

// The name of the resampler this FFmpeg gives: "soxr" where it has libsoxr.
const char* ResamplerName();

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_CONVERT_SINK_H
