/*
 * Callers fill Buffer(), then call Take() with the frames' place in it; one sink feeds a meter,
 * the other applies the gain and passes frames on, trailing the input until Finish() when
 * limiting.
 */
#include "loudness/delivery/delivery_sink.h"

#include <algorithm>
#include <cmath>

namespace tamborix {

MeterSink::MeterSink(StreamMeter& meter, int channels, int64_t chunkFrames)
    : meter_(meter), channels_(channels), chunk_(static_cast<size_t>(chunkFrames) * channels) {}

void MeterSink::Take(int64_t offset, int64_t frames) {
  meter_.Add(chunk_.data() + offset * channels_, frames);
}

DeliverySink::DeliverySink(StreamSink& next, int channels, uint32_t rate, int64_t chunkFrames,
                           double gainDb, bool limit, double ceilingDb)
    : next_(next),
      channels_(channels),
      chunkFrames_(chunkFrames),
      gain_(std::pow(10.0, gainDb / 20.0)),
      chunk_(static_cast<size_t>(chunkFrames) * channels) {
  if (limit) {
    // The callback keeps `this`, so the sink must stay at one address for as long as the limiter
    // lives.
    limiter_ = std::make_unique<AlignedLimiter>(
        channels, rate, ceilingDb, [this](const float* f, int64_t n) { Pass(f, n); });
  }
}

void DeliverySink::Take(int64_t offset, int64_t frames) {
  float* const at = chunk_.data() + offset * channels_;
  // Scaled in place: taking the same frames again without refilling them would apply the gain
  // twice.
  for (int64_t i = 0; i < frames * channels_; ++i) at[i] = static_cast<float>(at[i] * gain_);
  if (limiter_) {
    limiter_->Push(at, frames);
  } else {
    Pass(at, frames);
  }
}

void DeliverySink::Finish() {
  if (limiter_) limiter_->Finish();
}

LimiterStats DeliverySink::Stats() const { return limiter_ ? limiter_->Stats() : LimiterStats{}; }

// Copies frames into the next sink's chunks.
void DeliverySink::Pass(const float* frames, int64_t count) {
  // The limiter's tail arrives in one call and may exceed a chunk: at 48 kHz up to 263 frames,
  // which chunks of 100 split into 100, 100 and 63.
  while (count > 0) {
    const int64_t n = std::min(count, chunkFrames_);
    float* const to = next_.Buffer();
    std::copy(frames, frames + n * channels_, to);
    next_.Take(0, n);
    frames += n * channels_;
    count -= n;
  }
}

}  // namespace tamborix
