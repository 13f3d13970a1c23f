// The sinks of the delivery passes: the first measures the leveled stream
// and writes nothing; the writing pass hands the stream through the one
// gain and the true-peak limiter to the sink that writes the file.
#ifndef TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_SINK_H
#define TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_SINK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "loudness/limiter/limiter.h"
#include "loudness/meter/stream_meter.h"
#include "loudness/stream_sink.h"

namespace tamborix {

class MeterSink : public StreamSink {
 public:
  MeterSink(StreamMeter& meter, int channels, int64_t chunkFrames);
  float* Buffer() override { return chunk_.data(); }
  void Take(int64_t offset, int64_t frames) override;

 private:
  StreamMeter& meter_;
  int channels_;
  std::vector<float> chunk_;
};

class DeliverySink : public StreamSink {
 public:
  // `limit` puts the limiter at `ceilingDb` after the gain. `next` takes
  // the frames in chunks of at most chunkFrames.
  DeliverySink(StreamSink& next, int channels, uint32_t rate, int64_t chunkFrames, double gainDb,
               bool limit, double ceilingDb);
  float* Buffer() override { return chunk_.data(); }
  void Take(int64_t offset, int64_t frames) override;
  // Hands on what the limiter still holds; call once after the stream.
  void Finish();
  // Zero when the limiter is off.
  LimiterStats Stats() const;

 private:
  void Pass(const float* frames, int64_t count);
  StreamSink& next_;
  int channels_;
  int64_t chunkFrames_;
  double gain_;  // linear
  std::vector<float> chunk_;
  std::unique_ptr<AlignedLimiter> limiter_;
};

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_SINK_H
