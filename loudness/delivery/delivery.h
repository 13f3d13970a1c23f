// Delivery loudness: the presets of the platforms and standards, the
// target, ceiling and tolerance asked for, the one gain that brings a
// leveled stream to the target, whether the limiter follows it, and the
// verdicts on a delivered file. The command line's options and the report
// lines are the file tool's (tools/delivery/).
#ifndef TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_H
#define TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "loudness/limiter/limiter.h"
#include "loudness/meter/loudness_meter.h"

namespace tamborix {

struct Preset {
  const char* name;
  double targetLufs;
  double ceilingDbtp;
  double toleranceLu;
  double shortTermMaxLufs = NAN;  // the loudest 3 s allowed, NaN for no such limit
};
const std::vector<Preset>& Presets();
// "podcast, streaming, ebu-r128, ebu-r128-s1, atsc-a85"
std::string PresetNames();
// The preset of that name; throws UsageError naming the known ones.
const Preset& FindPreset(const std::string& name);

// The ranges a command line may ask for.
constexpr double kLowestTargetLufs = -70.0, kHighestTargetLufs = 0.0;
constexpr double kLowestCeilingDbtp = -20.0, kHighestCeilingDbtp = 0.0;
constexpr double kLongestWarmStartSeconds = 60.0;
// The ceiling with a target and no --true-peak or preset, and the
// tolerance with a target and no preset.
constexpr double kDefaultCeilingDbtp = -1.0;
constexpr double kDefaultToleranceLu = 1.0;

// The delivery options as given; NaN where not given.
struct DeliveryRequest {
  std::string preset;
  double targetLufs = NAN;
  double ceilingDbtp = NAN;
  bool noLimit = false;
  bool strict = false;
  double warmStartSeconds = 0;
};

// What is asked of the output.
struct DeliveryGoal {
  bool active = false;  // a target, a ceiling or a preset was given
  std::string preset;   // empty without one
  bool hasTarget = false;
  double targetLufs = 0;
  double ceilingDbtp = 0;
  double toleranceLu = 0;
  // A limit on the largest short-term loudness (R 128 supplement 1): judged,
  // not chased (the gain and the limiter aim at the target and the ceiling).
  bool hasShortTermMax = false;
  double shortTermMaxLufs = 0;
  bool limit = false;
  bool strict = false;
};
// A preset's values, overridden by an explicit target or ceiling.
DeliveryGoal ResolveDelivery(const DeliveryRequest& request);

// The gain for a leveled stream of this loudness.
struct GainPlan {
  bool measurable = false;  // the stream has an integrated loudness
  double wantedDb = 0;      // what the target asks for
  double gainDb = 0;        // what is applied
  double ceilingAllowsDb = 0;  // the most the ceiling allows without the limiter
};
GainPlan PlanGain(const DeliveryGoal& goal, const Loudness& leveled);
// The gain for another pass when the limiter took loudness away: the plan
// raised by the shortfall the pass measured, or the same plan when the
// output is within kRefineLu of the target (or cannot be corrected).
GainPlan RefineGain(const DeliveryGoal& goal, const GainPlan& plan, const Loudness& achieved);
bool NeedsRefining(const DeliveryGoal& goal, const GainPlan& plan, const Loudness& achieved);
constexpr double kRefineLu = 0.1;
// The gain that holds a stream's true peak this far under the ceiling when
// the limiter is off: the output quantized to PCM reads a little higher.
constexpr double kLinearMarginDb = 0.02;

// One requirement checked on a measured file.
struct Requirement {
  bool pass = false;
  double margin = 0;  // inside (>= 0) or outside (< 0) the bound, in LU or dB
};
struct Verdict {
  bool hasTarget = false;   // the loudness is a requirement
  bool measurable = false;  // an integrated loudness could be measured
  Requirement loudness;     // only with a target
  Requirement truePeak;
  bool hasShortTermMax = false;
  Requirement shortTerm;    // only with a short-term limit; passes where none was measured
  bool Pass() const {
    return truePeak.pass && (!hasTarget || (measurable && loudness.pass)) &&
           (!hasShortTermMax || shortTerm.pass);
  }
};
Verdict Judge(const DeliveryGoal& goal, const Loudness& measured);

// What delivery did to one file, for the reports.
struct DeliveryOutcome {
  DeliveryGoal goal;
  GainPlan plan;
  Loudness leveled;   // the stream before the gain
  Loudness achieved;  // the file as written
  Verdict verdict;
  LimiterStats limiter;
  int passes = 0;
  bool Met() const { return verdict.Pass(); }
};

// The warning for a stream too short to measure.
std::string UnmeasurableWarning(const std::string& path);

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_H
