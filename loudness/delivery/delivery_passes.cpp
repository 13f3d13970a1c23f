#include "loudness/delivery/delivery_passes.h"

#include <cstdio>

namespace tamborix {

namespace {

// True when the gain puts the leveled stream's peaks where the limiter
// will reduce them.
bool LimiterWillWork(const DeliveryOutcome& d) {
  return d.goal.limit && d.plan.measurable &&
         d.leveled.truePeak + d.plan.gainDb > d.goal.ceilingDbtp - TruePeakLimiter::kMarginDb;
}

}  // namespace

DeliveryOutcome PlanDelivery(const DeliveryGoal& goal, const PassFeed& feed) {
  DeliveryOutcome d;
  d.goal = goal;
  {
    const std::unique_ptr<LoudnessMeter> meter = feed.meter();
    MeterSink sink(*meter, feed.channels, feed.chunkFrames);
    feed.level(sink, "measuring");
    d.leveled = meter->Result();
    ++d.passes;
  }
  d.plan = PlanGain(goal, d.leveled);
  if (!d.plan.measurable) {
    std::fprintf(stderr, "tamborix: warning: %s\n", UnmeasurableWarning(feed.input).c_str());
  }
  if (goal.hasTarget && LimiterWillWork(d)) {
    // The limiter takes some loudness with the peaks: a trial finds how
    // much, and the gain makes up for it.
    const std::unique_ptr<LoudnessMeter> meter = feed.meter();
    MeterSink measured(*meter, feed.channels, feed.chunkFrames);
    DeliverySink sink(measured, feed.channels, feed.rate, feed.chunkFrames, d.plan.gainDb, true,
                      goal.ceilingDbtp);
    feed.level(sink, "trying the limiter");
    sink.Finish();
    d.plan = RefineGain(goal, d.plan, meter->Result());
    ++d.passes;
  }
  return d;
}

std::unique_ptr<DeliverySink> DeliveryStage(const DeliveryOutcome* delivery, StreamSink& fileSink,
                                            const PassFeed& feed) {
  if (delivery == nullptr) return nullptr;
  return std::make_unique<DeliverySink>(fileSink, feed.channels, feed.rate, feed.chunkFrames,
                                        delivery->plan.gainDb, delivery->goal.limit,
                                        delivery->goal.ceilingDbtp);
}

void FinishDelivery(DeliveryOutcome* delivery, DeliverySink& stage, const Loudness& written) {
  delivery->achieved = written;
  delivery->limiter = stage.Stats();
  delivery->verdict = Judge(delivery->goal, written);
  ++delivery->passes;
}

}  // namespace tamborix
