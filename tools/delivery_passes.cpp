/*
 * Works out the gain that brings a leveled file to its loudness goal by running the leveling again
 * for each measurement, with no audio stored between passes. PlanDelivery measures once and may
 * try the limiter; DeliveryStage then builds the stage for the writing pass from that plan, and
 * FinishDelivery records the result. MeasureWrittenFile, when used, has to come last, because
 * FinishDelivery would overwrite its figures.
 */
#include "tools/delivery_passes.h"

#include <cstdio>
#include <functional>
#include <vector>

#include "tools/audio_file.h"
#include "tools/chunk_io.h"
#include "tools/loudness.h"
#include "tools/progress.h"
#include "tools/tech_host.h"
#include "tools/warm_start.h"

namespace tamborix {

namespace {

constexpr int64_t kMeasureChunkFrames = 65536;

// Levels the input once more into `sink`, nothing written.
void Pass(const PassFeed& feed, StreamSink& sink, const char* label) {
  SoundFileReader reader(feed.input);
  TechHost host(feed.rate, static_cast<uint32_t>(feed.mapping->Host()), feed.settings);
  // Each pass has its own reader and host, so neither carries over from the last one; the warm-up
  // must come before the first chunk is streamed.
  WarmStart(feed, host);
  ChunkReader chunks(reader, feed.plan.chunkFrames, feed.threaded);
  Progress progress(label, reader.Frames(), feed.rate, feed.quiet);
  StreamThroughTech(chunks, host, *feed.mapping, feed.plan, sink, nullptr,
                    [&](int64_t read) { progress.Update(read); });
  progress.Finish();
}

// True when the gain puts the leveled stream's peaks where the limiter
// will reduce them.
bool LimiterWillWork(const DeliveryOutcome& d) {
  // Peaks at -3.0 dBTP with a gain of +4.0 would reach +1.0, which is compared with the ceiling
  // less the limiter's margin.
  return d.spec.limit && d.plan.measurable &&
         d.leveled.truePeak + d.plan.gainDb > d.spec.ceilingDbtp - TruePeakLimiter::kMarginDb;
}

}  // namespace

void WarmStart(const PassFeed& feed, TechHost& host) {
  if (feed.warmFrames > 0) {
    WarmUp(feed.input, host, *feed.mapping, feed.warmFrames, feed.plan.bufferFrames);
  }
}

DeliveryOutcome PlanDelivery(const DeliverySpec& spec, const PassFeed& feed) {
  DeliveryOutcome d;
  d.spec = spec;
  {
    LoudnessMeter meter(feed.channels, feed.rate, false);
    MeterSink sink(meter, feed.channels, feed.plan.chunkFrames);
    Pass(feed, sink, "measuring");
    d.leveled = meter.Result();
    ++d.passes;
  }
  d.plan = PlanGain(spec, d.leveled);
  if (!d.plan.measurable) {
    std::fprintf(stderr, "tamborix: warning: %s\n", UnmeasurableWarning(feed.input).c_str());
  }
  // Without a loudness target there is nothing for a second gain to make up, so the trial pass is
  // skipped.
  if (spec.hasTarget && LimiterWillWork(d)) {
    // The limiter takes some loudness with the peaks: a trial finds how
    // much, and the gain makes up for it.
    LoudnessMeter meter(feed.channels, feed.rate, false);
    MeterSink measured(meter, feed.channels, feed.plan.chunkFrames);
    DeliverySink sink(measured, feed.channels, feed.rate, feed.plan.chunkFrames, d.plan.gainDb,
                      true, spec.ceilingDbtp);
    Pass(feed, sink, "trying the limiter");
    // Finish comes before the meter's result is read, so that whatever the stage still passes on
    // at the end is counted.
    sink.Finish();
    d.plan = RefineGain(spec, d.plan, meter.Result());
    ++d.passes;
  }
  return d;
}

std::unique_ptr<DeliverySink> DeliveryStage(const DeliveryOutcome* delivery, StreamSink& fileSink,
                                            const PassFeed& feed) {
  // Null means there is no delivery, and the caller gets no stage to put before its file sink.
  if (delivery == nullptr) return nullptr;
  return std::make_unique<DeliverySink>(fileSink, feed.channels, feed.rate, feed.plan.chunkFrames,
                                        delivery->plan.gainDb, delivery->spec.limit,
                                        delivery->spec.ceilingDbtp);
}

void MeasureWrittenFile(const std::string& path, DeliveryOutcome* delivery, ReportEntry* output) {
  SoundFileReader reader(path);
  LoudnessMeter meter(reader.Channels(), reader.Rate(), false);
  std::vector<float> chunk(static_cast<size_t>(kMeasureChunkFrames) * reader.Channels());
  for (;;) {
    const int64_t got = reader.Read(chunk.data(), kMeasureChunkFrames);
    meter.Add(chunk.data(), got);
    if (got < kMeasureChunkFrames) break;
  }
  delivery->achieved = meter.Result();
  delivery->verdict = Judge(delivery->spec, delivery->achieved);
  if (output != nullptr) output->loudness = delivery->achieved;
}

void FinishDelivery(DeliveryOutcome* delivery, DeliverySink& stage, const Loudness& written) {
  delivery->achieved = written;
  delivery->limiter = stage.Stats();
  delivery->verdict = Judge(delivery->spec, written);
  // Counts the writing pass: after PlanDelivery the total is 2 without a trial and 3 with one.
  ++delivery->passes;
}

}  // namespace tamborix
