// The WebAssembly module's exports of delivery (loudness/delivery): the
// file tool's passes, one gain and the true-peak limiter on a stream the
// JavaScript side has leveled already. The leveler is deterministic, so
// each pass replays that stream instead of leveling it again. Every failure
// is a returned code.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "loudness/delivery/delivery.h"
#include "loudness/delivery/delivery_passes.h"
#include "loudness/delivery/delivery_sink.h"
#include "loudness/meter/meter.h"
#include "loudness/stream_sink.h"

#define TBX_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))

namespace tamborix {

// The module has no stdio (libc's printf family would bring WASI calls in):
// the package's JavaScript reads `measurable` and the figures from the
// outcome and words them itself.
void WarnUnmeasurable(const std::string&) {}
std::string PassNote(const char*, double, double) { return std::string(); }

}  // namespace tamborix

namespace {

using tamborix::DeliveryOutcome;
using tamborix::Loudness;
using tamborix::StreamSink;

// The stream's frames in the chunks the passes hand on.
constexpr int64_t kChunkFrames = 4096;

enum DeliverError : int32_t { kNone = 0, kUnknownPreset = 1, kRefused = 2, kMeter = 3 };

// The project's meter in the channels' WAV order, as the file tool measures
// a file without a channel map. A failure is kept, not thrown.
class Meter final : public tamborix::StreamMeter {
 public:
  Meter(int channels, uint32_t rate, bool* failed) : failed_(failed), channels_(channels) {
    if (meter_.Open(channels, rate) != tamborix::meter::MeterError::kNone) *failed_ = true;
  }
  void Add(const float* interleaved, int64_t frames) override {
    if (meter_.Add(interleaved, frames) != tamborix::meter::MeterError::kNone) *failed_ = true;
  }
  Loudness Result() const override {
    tamborix::meter::MeterReading m;
    if (meter_.Read(&m) != tamborix::meter::MeterError::kNone) {
      *failed_ = true;
      return Loudness();
    }
    return tamborix::LoudnessOf(m, channels_);
  }

 private:
  bool* failed_;
  int channels_;
  tamborix::meter::Meter meter_;
};

// Hands the stored stream to a sink, chunk by chunk.
void Replay(const float* stream, int64_t frames, int channels, StreamSink& sink) {
  for (int64_t at = 0; at < frames; at += kChunkFrames) {
    const int64_t n = std::min(kChunkFrames, frames - at);
    std::copy(stream + at * channels, stream + (at + n) * channels, sink.Buffer());
    sink.Take(0, n);
  }
}

// Writes the delivered frames over the stored ones: the writing pass reads
// each chunk before the limiter hands back the frames it ends, so a frame
// is written only after it was read.
class InPlace final : public StreamSink {
 public:
  InPlace(float* stream, int channels)
      : stream_(stream), channels_(channels), chunk_(static_cast<size_t>(kChunkFrames) * channels) {}
  float* Buffer() override { return chunk_.data(); }
  void Take(int64_t offset, int64_t frames) override {
    const float* from = chunk_.data() + offset * channels_;
    std::copy(from, from + frames * channels_, stream_ + written_ * channels_);
    written_ += frames;
  }

 private:
  float* stream_;
  int channels_;
  std::vector<float> chunk_;
  int64_t written_ = 0;
};

// The outcome as doubles, in this order (the package's lib/deliver.js reads
// them by these names).
constexpr int kOutcomeFields = 30;
void Write(const DeliveryOutcome& d, double* out) {
  const double fields[kOutcomeFields] = {
      d.Met() ? 1.0 : 0.0, d.plan.measurable ? 1.0 : 0.0, d.plan.wantedDb, d.plan.gainDb,
      d.plan.limiterCeilingDbtp, d.leveled.integrated, d.leveled.truePeak,
      d.achieved.integrated, d.achieved.truePeak, d.achieved.shortTermMax,
      d.goal.hasTarget ? 1.0 : 0.0, d.goal.targetLufs, d.goal.toleranceLu, d.goal.ceilingDbtp,
      d.goal.hasShortTermMax ? 1.0 : 0.0, d.goal.shortTermMaxLufs, d.goal.limit ? 1.0 : 0.0,
      d.verdict.measurable ? 1.0 : 0.0, d.verdict.loudness.pass ? 1.0 : 0.0,
      d.verdict.loudness.margin, d.verdict.truePeak.pass ? 1.0 : 0.0, d.verdict.truePeak.margin,
      d.verdict.shortTerm.pass ? 1.0 : 0.0, d.verdict.shortTerm.margin,
      d.limiter.maxReductionDb, static_cast<double>(d.limiter.limitedFrames),
      static_cast<double>(d.limiter.frames), static_cast<double>(d.limiter.episodes),
      static_cast<double>(d.passes), static_cast<double>(d.trials)};
  std::copy(fields, fields + kOutcomeFields, out);
}

}  // namespace

// Delivers the leveled interleaved `stream` (frames × channels floats at
// `rate` Hz) in place to the preset named by the NUL-terminated `preset`,
// as `tamborix level --preset` does to the file it writes; the outcome's
// fields at `outcome`. Returns a DeliverError.
TBX_EXPORT(tbx_deliver)
int32_t TbxDeliver(const char* preset, float* stream, double frames, int32_t channels,
                   uint32_t rate, double* outcome) {
  tamborix::DeliveryRequest request;
  request.preset = preset;
  tamborix::DeliveryGoal goal;
  if (!tamborix::ResolveDelivery(request, &goal)) return kUnknownPreset;
  if (tamborix::TruePeakLimiter::Refuses(channels, rate, goal.ceilingDbtp) != nullptr) {
    return kRefused;
  }
  const int64_t count = static_cast<int64_t>(frames);
  bool failed = false;
  tamborix::PassFeed feed;
  feed.input = "the stream";
  feed.channels = channels;
  feed.rate = rate;
  feed.chunkFrames = kChunkFrames;
  feed.level = [&](StreamSink& sink, const char*) { Replay(stream, count, channels, sink); };
  feed.meter = [&] { return std::make_unique<Meter>(channels, rate, &failed); };

  DeliveryOutcome d = tamborix::PlanDelivery(goal, feed);
  if (failed) return kMeter;
  Meter written(channels, rate, &failed);
  tamborix::MeterSink measure(written, channels, kChunkFrames);
  InPlace file(stream, channels);
  // Both sinks take the delivered frames: a tee in front of them.
  struct Tee final : StreamSink {
    Tee(StreamSink& a, StreamSink& b, int channels)
        : a_(a), b_(b), channels_(channels), chunk_(static_cast<size_t>(kChunkFrames) * channels) {}
    float* Buffer() override { return chunk_.data(); }
    void Take(int64_t offset, int64_t n) override {
      for (StreamSink* s : {&a_, &b_}) {
        const float* from = chunk_.data() + offset * channels_;
        std::copy(from, from + n * channels_, s->Buffer());
        s->Take(0, n);
      }
    }
    StreamSink& a_;
    StreamSink& b_;
    int channels_;
    std::vector<float> chunk_;
  } tee(measure, file, channels);
  const std::unique_ptr<tamborix::DeliverySink> stage = tamborix::DeliveryStage(&d, tee, feed);
  Replay(stream, count, channels, *stage);
  stage->Finish();
  tamborix::FinishDelivery(&d, *stage, written.Result());
  if (failed) return kMeter;
  Write(d, outcome);
  return kNone;
}

// The preset names, ", " between them, as a C string in the module's memory.
TBX_EXPORT(tbx_preset_names) const char* TbxPresetNames() {
  static const std::string names = tamborix::PresetNames();
  return names.c_str();
}
