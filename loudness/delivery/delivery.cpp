/*
 * Turns a delivery request into a goal, plans the gain towards it, steers the search when the
 * limiter bends the result, and scores what came out. ResolveDelivery builds the goal that
 * PlanGain and Judge read; AimForEncoder returns a shifted copy of the same type for the trial
 * functions to chase in its place. The functions keep no state between calls: the caller carries
 * the trials and outcomes, in the order they were run. NaN stands for a value not given, and a
 * loudness that is not finite for one that cannot be measured, hence the many finiteness tests.
 */
#include "loudness/delivery/delivery.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <string>

#if defined(__cpp_exceptions)
#include "loudness/errors.h"
#endif

namespace tamborix {

// The sources of these numbers are named in docs/delivery.md.
const std::vector<Preset>& Presets() {
  // Static, so the pointers and references that LookupPreset and FindPreset hand out stay valid. A
  // row of four values leaves shortTermMaxLufs at NaN, which ResolveDelivery reads as no limit.
  static const std::vector<Preset> table = {
      {"podcast", -16.0, -1.0, 1.0},
      {"streaming", -14.0, -1.0, 1.0},
      {"ebu-r128", -23.0, -1.0, 0.5},
      {"ebu-r128-s1", -23.0, -1.0, 0.5, -18.0},
      {"atsc-a85", -24.0, -2.0, 2.0},
  };
  return table;
}

std::string PresetNames() {
  std::string names;
  for (const Preset& p : Presets()) names += (names.empty() ? "" : ", ") + std::string(p.name);
  return names;
}

const Preset* LookupPreset(const std::string& name) {
  for (const Preset& p : Presets()) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

#if defined(__cpp_exceptions)
const Preset& FindPreset(const std::string& name) {
  const Preset* p = LookupPreset(name);
  if (p == nullptr) {
    throw UsageError("--preset " + name + ": unknown; known presets: " + PresetNames());
  }
  return *p;
}

DeliveryGoal ResolveDelivery(const DeliveryRequest& request) {
  DeliveryGoal goal;
  // The overload fails only for an unknown preset, so FindPreset is called here for its exception.
  if (!ResolveDelivery(request, &goal)) FindPreset(request.preset);
  return goal;
}
#endif

bool ResolveDelivery(const DeliveryRequest& request, DeliveryGoal* out) {
  DeliveryGoal goal;
  // Defaults, then the preset, then explicit values: each later step overwrites the earlier.
  // "streaming" with a target of -16 keeps its -1 dBTP ceiling and aims at -16 instead of -14.
  goal.ceilingDbtp = kDefaultCeilingDbtp;
  goal.toleranceLu = kDefaultToleranceLu;
  if (!request.preset.empty()) {
    const Preset* p = LookupPreset(request.preset);
    // Returns before the goal is copied out, so the caller's object is untouched on failure.
    if (p == nullptr) return false;
    goal.active = goal.hasTarget = true;
    goal.preset = p->name;
    goal.targetLufs = p->targetLufs;
    goal.ceilingDbtp = p->ceilingDbtp;
    goal.toleranceLu = p->toleranceLu;
    goal.hasShortTermMax = !std::isnan(p->shortTermMaxLufs);
    goal.shortTermMaxLufs = goal.hasShortTermMax ? p->shortTermMaxLufs : 0.0;
  }
  if (!std::isnan(request.targetLufs)) {
    goal.active = goal.hasTarget = true;
    goal.targetLufs = request.targetLufs;
  }
  if (!std::isnan(request.ceilingDbtp)) {
    // A ceiling alone activates the goal but sets no target, so PlanGain then wants 0 dB.
    goal.active = true;
    goal.ceilingDbtp = request.ceilingDbtp;
  }
  goal.limit = goal.active && !request.noLimit;
  goal.strict = request.strict;
  *out = goal;
  return true;
}

GainPlan PlanGain(const DeliveryGoal& goal, const Loudness& leveled) {
  GainPlan plan;
  plan.measurable = std::isfinite(leveled.integrated);
  // With a ceiling of -1 and a true peak of -3 this allows 1.98 dB. A stream at -20 LUFS aiming at
  // -14 wants 6 dB, and without the limiter gets those 1.98.
  plan.ceilingAllowsDb = goal.ceilingDbtp - kLinearMarginDb - leveled.truePeak;
  plan.limiterCeilingDbtp = goal.ceilingDbtp;
  if (!plan.measurable) return plan;  // no gain on what cannot be measured
  plan.wantedDb = goal.hasTarget ? goal.targetLufs - leveled.integrated : 0.0;
  plan.gainDb = plan.wantedDb;
  // Without the limiter the ceiling bounds the gain; without a target the
  // gain only lowers a stream whose peaks are over the ceiling.
  if (!goal.limit) plan.gainDb = std::min(plan.gainDb, plan.ceilingAllowsDb);
  return plan;
}

bool TrialMeets(const DeliveryGoal& aim, const Trial& t) {
  const bool peaks = !(t.achieved.truePeak > aim.ceilingDbtp);
  if (!aim.hasTarget || !std::isfinite(t.achieved.integrated)) return peaks;
  // Tighter than the verdict: with a tolerance of 1 LU, a trial 0.5 LU off would pass Judge but
  // still calls for another trial here.
  return peaks && std::fabs(aim.targetLufs - t.achieved.integrated) <= kRefineLu;
}

// Needs at least one trial, the latest last.
double NextGainDb(const DeliveryGoal& aim, const std::vector<Trial>& trials) {
  const Trial& last = trials.back();
  if (!aim.hasTarget || !std::isfinite(last.achieved.integrated)) return last.gainDb;
  const double error = aim.targetLufs - last.achieved.integrated;
  double slope = 1.0;
  if (trials.size() >= 2) {
    const Trial& before = trials[trials.size() - 2];
    const double dg = last.gainDb - before.gainDb;
    // Two nearly equal gains would make the quotient meaningless, so the slope stays at 1.
    if (std::fabs(dg) > 1e-6) {
      // Gains of 6 and 8 dB that gave -16 and -15 LUFS make a slope of 0.5; for a target of -14
      // the missing 1 LU then asks for 2 dB more, so 10 dB.
      slope = std::min(1.0, (last.achieved.integrated - before.achieved.integrated) / dg);
      // Louder is wanted, and the last raise bought (almost) nothing.
      if (slope < kLeastSlope && error > 0) return NAN;
      // Takes effect when the stream is already loud enough. The positive floor keeps the division
      // finite and the step pointing the way of the error.
      slope = std::max(slope, kLeastSlope);
    }
  }
  const double step = std::clamp(error / slope, -kLargestGainStepDb, kLargestGainStepDb);
  return last.gainDb + step;
}

double NextLimiterCeilingDbtp(const DeliveryGoal& aim, const Trial& last) {
  const double excess = last.achieved.truePeak - aim.ceilingDbtp;
  if (!(excess > 0)) return last.limiterCeilingDbtp;
  // Peaks read at -0.7 against an aim of -1, with the limiter at -1, move it to -1.32.
  return std::max(kLowestCeilingDbtp, last.limiterCeilingDbtp - excess - kCeilingStepMarginDb);
}

const Trial& BestTrial(const DeliveryGoal& aim, const std::vector<Trial>& trials) {
  // Peaks over the ceiling first by how far over, then loudness by how far off.
  auto cost = [&aim](const Trial& t) {
    const double over = std::max(0.0, t.achieved.truePeak - aim.ceilingDbtp);
    const double off = aim.hasTarget && std::isfinite(t.achieved.integrated)
                           ? std::fabs(aim.targetLufs - t.achieved.integrated)
                           : 0.0;
    return std::make_pair(over, off);
  };
  // The list must not be empty, and the result points into it, so it dies when the list grows. On
  // equal cost the earliest trial stays.
  const Trial* best = &trials.front();
  for (const Trial& t : trials) {
    if (cost(t) < cost(*best)) best = &t;
  }
  return *best;
}

DeliveryGoal AimForEncoder(const DeliveryGoal& goal, double largestOvershootDb, double takenLu,
                           int encodes) {
  DeliveryGoal aim = goal;
  const double lift = std::isfinite(largestOvershootDb) ? std::max(0.0, largestOvershootDb) : 0.0;
  // Worked from the goal, not the previous aim, so repeated calls do not pile up. A goal of -1
  // with 0.5 dB of overshoot after one encode gives -1.8; a negative overshoot never raises the
  // ceiling.
  aim.ceilingDbtp =
      std::max(kLowestCeilingDbtp, goal.ceilingDbtp - lift - kCodecMarginDb * std::max(1, encodes));
  if (aim.hasTarget && std::isfinite(takenLu)) aim.targetLufs = goal.targetLufs + takenLu;
  return aim;
}

EncodeCost& EncodeCost::operator+=(const EncodeCost& o) {
  missed += o.missed;
  excessDb += o.excessDb;
  offLu += o.offLu;
  return *this;
}

bool EncodeCost::operator<(const EncodeCost& o) const {
  if (missed != o.missed) return missed < o.missed;
  if (excessDb != o.excessDb) return excessDb < o.excessDb;
  return offLu < o.offLu;
}

EncodeCost CostOf(const DeliveryOutcome& d) {
  EncodeCost c;
  // Reads the stored verdict, so Judge's result must be in place first; a default verdict counts
  // as missed.
  c.missed = d.Met() ? 0 : 1;
  const double excess = d.achieved.truePeak - d.goal.ceilingDbtp;
  c.excessDb = excess > 0 ? excess : 0.0;
  const double off = d.achieved.integrated - d.goal.targetLufs;
  // With a target, an unmeasurable stream ranks behind any measurable one that ties on the other
  // two costs.
  if (d.goal.hasTarget) c.offLu = std::isfinite(off) ? std::fabs(off) : HUGE_VAL;
  return c;
}

EncodeCost CostOf(const std::vector<DeliveryOutcome>& streams) {
  EncodeCost c;
  for (const DeliveryOutcome& d : streams) c += CostOf(d);
  return c;
}

DeliveryOutcome KeptEncode(const DeliveryOutcome& kept, const DeliveryOutcome& latest) {
  DeliveryOutcome d = kept;
  d.passes = latest.passes;
  d.trials = latest.trials;
  d.writes = latest.writes;
  d.why = latest.why;
  d.largestOvershootDb = latest.largestOvershootDb;
  // The write count stored with the kept outcome serves as its number: 2 against a latest count of
  // 3 reads "encode 2 of 3 kept".
  d.kept = kept.writes;
  if (d.kept != d.writes) {
    d.why.push_back("encode " + std::to_string(d.kept) + " of " + std::to_string(d.writes) +
                    " kept, the nearest the request as decoded");
  }
  return d;
}

Verdict Judge(const DeliveryGoal& goal, const Loudness& measured) {
  Verdict v;
  v.hasTarget = goal.hasTarget;
  v.measurable = std::isfinite(measured.integrated);
  if (goal.hasTarget) {
    if (v.measurable) {
      // With a target of -16 and a tolerance of 1, -16.6 leaves a margin of 0.4 and -17.5 one of
      // -0.5.
      v.loudness.margin = goal.toleranceLu - std::fabs(measured.integrated - goal.targetLufs);
      v.loudness.pass = v.loudness.margin >= 0;
    } else {
      // The pass flag keeps its default of false, so a file with a target but no measurable
      // loudness fails.
      v.loudness.margin = NAN;
    }
  } else {
    v.loudness.pass = true;
  }
  // Silence has no true peak to exceed.
  v.truePeak.margin = goal.ceilingDbtp - measured.truePeak;
  v.truePeak.pass = !(measured.truePeak > goal.ceilingDbtp);
  v.hasShortTermMax = goal.hasShortTermMax;
  if (goal.hasShortTermMax) {
    // Shorter than 3 s: no short-term loudness to exceed the limit.
    v.shortTerm.margin = goal.shortTermMaxLufs - measured.shortTermMax;
    v.shortTerm.pass = !(measured.shortTermMax > goal.shortTermMaxLufs);
  }
  return v;
}

std::string UnmeasurableWarning(const std::string& path) {
  return path + " is too short for an integrated loudness (under 400 ms, or all of it below the "
                "absolute gate of -70 LUFS); no gain was applied";
}

}  // namespace tamborix
