#include "loudness/delivery/delivery.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "loudness/errors.h"

namespace tamborix {

// The sources of these numbers are named in docs/delivery.md.
const std::vector<Preset>& Presets() {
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

const Preset& FindPreset(const std::string& name) {
  for (const Preset& p : Presets()) {
    if (name == p.name) return p;
  }
  throw UsageError("--preset " + name + ": unknown; known presets: " + PresetNames());
}

DeliveryGoal ResolveDelivery(const DeliveryRequest& request) {
  DeliveryGoal goal;
  goal.ceilingDbtp = kDefaultCeilingDbtp;
  goal.toleranceLu = kDefaultToleranceLu;
  if (!request.preset.empty()) {
    const Preset& p = FindPreset(request.preset);
    goal.active = goal.hasTarget = true;
    goal.preset = p.name;
    goal.targetLufs = p.targetLufs;
    goal.ceilingDbtp = p.ceilingDbtp;
    goal.toleranceLu = p.toleranceLu;
    goal.hasShortTermMax = !std::isnan(p.shortTermMaxLufs);
    goal.shortTermMaxLufs = goal.hasShortTermMax ? p.shortTermMaxLufs : 0.0;
  }
  if (!std::isnan(request.targetLufs)) {
    goal.active = goal.hasTarget = true;
    goal.targetLufs = request.targetLufs;
  }
  if (!std::isnan(request.ceilingDbtp)) {
    goal.active = true;
    goal.ceilingDbtp = request.ceilingDbtp;
  }
  goal.limit = goal.active && !request.noLimit;
  goal.strict = request.strict;
  return goal;
}

GainPlan PlanGain(const DeliveryGoal& goal, const Loudness& leveled) {
  GainPlan plan;
  plan.measurable = std::isfinite(leveled.integrated);
  plan.ceilingAllowsDb = goal.ceilingDbtp - kLinearMarginDb - leveled.truePeak;
  if (!plan.measurable) return plan;  // no gain on what cannot be measured
  plan.wantedDb = goal.hasTarget ? goal.targetLufs - leveled.integrated : 0.0;
  plan.gainDb = plan.wantedDb;
  // Without the limiter the ceiling bounds the gain; without a target the
  // gain only lowers a stream whose peaks are over the ceiling.
  if (!goal.limit) plan.gainDb = std::min(plan.gainDb, plan.ceilingAllowsDb);
  return plan;
}

bool NeedsRefining(const DeliveryGoal& goal, const GainPlan& plan, const Loudness& achieved) {
  return goal.limit && goal.hasTarget && plan.measurable && std::isfinite(achieved.integrated) &&
         goal.targetLufs - achieved.integrated > kRefineLu;
}

GainPlan RefineGain(const DeliveryGoal& goal, const GainPlan& plan, const Loudness& achieved) {
  if (!NeedsRefining(goal, plan, achieved)) return plan;
  GainPlan refined = plan;
  refined.gainDb += goal.targetLufs - achieved.integrated;
  return refined;
}

Verdict Judge(const DeliveryGoal& goal, const Loudness& measured) {
  Verdict v;
  v.hasTarget = goal.hasTarget;
  v.measurable = std::isfinite(measured.integrated);
  if (goal.hasTarget) {
    if (v.measurable) {
      v.loudness.margin = goal.toleranceLu - std::fabs(measured.integrated - goal.targetLufs);
      v.loudness.pass = v.loudness.margin >= 0;
    } else {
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
