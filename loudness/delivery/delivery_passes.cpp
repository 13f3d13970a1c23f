#include "loudness/delivery/delivery_passes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tamborix {

namespace {

// True when the gain puts the leveled stream's peaks where the limiter
// will reduce them.
bool LimiterWillWork(const DeliveryOutcome& d, const DeliveryGoal& aim) {
  return aim.limit && d.plan.measurable &&
         d.leveled.truePeak + d.plan.gainDb > d.plan.limiterCeilingDbtp - TruePeakLimiter::kMarginDb;
}

// One pass through the gain and the limiter, measured; nothing is written.
Trial RunTrial(const PassFeed& feed, double gainDb, double ceilingDbtp) {
  Trial t;
  t.gainDb = gainDb;
  t.limiterCeilingDbtp = ceilingDbtp;
  const std::unique_ptr<StreamMeter> meter = feed.meter();
  MeterSink measured(*meter, feed.channels, feed.chunkFrames);
  DeliverySink sink(measured, feed.channels, feed.rate, feed.chunkFrames, gainDb, true,
                    ceilingDbtp);
  feed.level(sink, "trying the gain");
  sink.Finish();
  t.achieved = meter->Result();
  return t;
}

// The limiter takes loudness with the peaks, more of it the harder it
// works, and the verdict's meter may read its peaks over the ceiling: the
// gain and the ceiling are found by trials, each one pass. `leaveOut`
// passes stay for the writing ones.
void SearchGain(DeliveryOutcome* d, const DeliveryGoal& aim, const PassFeed& feed, int leaveOut) {
  if (!LimiterWillWork(*d, aim)) return;
  std::vector<Trial> trials;
  double gain = d->plan.gainDb, ceiling = d->plan.limiterCeilingDbtp;
  const char* stop = "at the most passes";
  while (d->passes + leaveOut < kMostPasses) {
    trials.push_back(RunTrial(feed, gain, ceiling));
    ++d->passes;
    ++d->trials;
    if (TrialMeets(aim, trials.back())) {
      stop = aim.hasTarget ? "within 0.1 LU of the target, under the ceiling" : "under the ceiling";
      break;
    }
    const double next = NextGainDb(aim, trials);
    if (std::isnan(next)) {
      stop = "more gain buys no loudness";
      break;
    }
    gain = next;
    ceiling = NextLimiterCeilingDbtp(aim, trials.back());
  }
  if (trials.empty()) return;
  const Trial& best = BestTrial(aim, trials);
  d->plan.gainDb = best.gainDb;
  d->plan.limiterCeilingDbtp = best.limiterCeilingDbtp;
  std::string why = PassNote("%.0f", static_cast<double>(trials.size())) + (trials.size() == 1 ? " trial" : " trials") +
                    " of the gain through the limiter (" + stop + ")" +
                    PassNote(": gain %+.2f dB", best.gainDb);
  if (best.limiterCeilingDbtp < d->goal.ceilingDbtp) {
    why += PassNote(", the limiter's ceiling at %.2f dBTP", best.limiterCeilingDbtp);
    if (aim.ceilingDbtp < d->goal.ceilingDbtp) {
      why += PassNote(" (aiming at %.2f dBTP before the encoder)", aim.ceilingDbtp);
    } else {
      why += " (the meter read its peaks over the ceiling)";
    }
  }
  d->why.push_back(why);
}

}  // namespace

DeliveryOutcome PlanDelivery(const DeliveryGoal& goal, const PassFeed& feed) {
  DeliveryOutcome d;
  d.goal = goal;
  {
    const std::unique_ptr<StreamMeter> meter = feed.meter();
    MeterSink sink(*meter, feed.channels, feed.chunkFrames);
    feed.level(sink, "measuring");
    d.leveled = meter->Result();
    ++d.passes;
    d.why.push_back("1 measuring the leveled stream");
  }
  d.plan = PlanGain(goal, d.leveled);
  if (!d.plan.measurable) WarnUnmeasurable(feed.input);
  SearchGain(&d, goal, feed, 1);
  return d;
}

bool PlanAnotherEncode(DeliveryOutcome* d, const PassFeed& feed, const std::string& codec) {
  if (d->Met() || !d->decoded || !d->plan.measurable || d->writes >= kMostWrites ||
      d->passes + 1 >= kMostPasses) {
    return false;
  }
  // Only a miss the codec made: peaks over the ceiling, or a loudness
  // outside the tolerance where what was handed to it was inside.
  const bool peaks = !d->verdict.truePeak.pass;
  const bool loudness = d->goal.hasTarget && d->verdict.measurable && !d->verdict.loudness.pass &&
                        Judge(d->goal, d->handed).loudness.pass;
  if (!peaks && !loudness) return false;
  const double overshoot = d->achieved.truePeak - d->handed.truePeak;
  if (std::isfinite(overshoot) && !(overshoot <= d->largestOvershootDb)) {
    d->largestOvershootDb = overshoot;
  }
  const double taken = d->handed.integrated - d->achieved.integrated;
  const DeliveryGoal aim = AimForEncoder(d->goal, d->largestOvershootDb, taken, d->writes);
  const GainPlan before = d->plan;
  d->plan = PlanGain(aim, d->leveled);
  if (aim.limit) {
    d->plan.gainDb = before.gainDb + (aim.hasTarget && std::isfinite(taken) ? taken : 0.0);
    // Where the limiter held the peaks handed over, lowered by as much as
    // those peaks stand over the new aim.
    const double over = d->handed.truePeak - aim.ceilingDbtp;
    d->plan.limiterCeilingDbtp =
        std::max(kLowestCeilingDbtp, before.limiterCeilingDbtp - std::max(0.0, over));
  }
  d->why.push_back(codec + PassNote(" decoded %+.2f dB of true peak", overshoot) +
                   PassNote(" and %+.2f LU of loudness from what it was given: encoded again",
                          -taken));
  SearchGain(d, aim, feed, 1);
  return true;
}

std::unique_ptr<DeliverySink> DeliveryStage(const DeliveryOutcome* delivery, StreamSink& fileSink,
                                            const PassFeed& feed) {
  if (delivery == nullptr) return nullptr;
  return std::make_unique<DeliverySink>(fileSink, feed.channels, feed.rate, feed.chunkFrames,
                                        delivery->plan.gainDb, delivery->goal.limit,
                                        delivery->plan.limiterCeilingDbtp);
}

void FinishDelivery(DeliveryOutcome* delivery, DeliverySink& stage, const Loudness& written) {
  delivery->achieved = delivery->handed = written;
  delivery->decoded = false;
  delivery->limiter = stage.Stats();
  delivery->verdict = Judge(delivery->goal, written);
  ++delivery->passes;
  ++delivery->writes;
  delivery->why.push_back(delivery->writes == 1 ? "1 writing" : "1 writing again");
}

}  // namespace tamborix
