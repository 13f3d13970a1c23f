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
#include "loudness/meter/stream_meter.h"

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
// The preset of that name, or null.
const Preset* LookupPreset(const std::string& name);
#if defined(__cpp_exceptions)
// The preset of that name; throws UsageError naming the known ones.
const Preset& FindPreset(const std::string& name);
#endif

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
// A preset's values, overridden by an explicit target or ceiling; false
// for an unknown preset.
bool ResolveDelivery(const DeliveryRequest& request, DeliveryGoal* goal);
#if defined(__cpp_exceptions)
// As above; throws FindPreset's UsageError for an unknown preset.
DeliveryGoal ResolveDelivery(const DeliveryRequest& request);
#endif

// The gain for a leveled stream of this loudness.
struct GainPlan {
  bool measurable = false;  // the stream has an integrated loudness
  double wantedDb = 0;      // what the target asks for
  double gainDb = 0;        // what is applied
  double ceilingAllowsDb = 0;  // the most the ceiling allows without the limiter
  // Where the limiter holds the peaks: the goal's ceiling, lowered where a
  // trial or a decoded encode read them over it.
  double limiterCeilingDbtp = 0;
};
GainPlan PlanGain(const DeliveryGoal& goal, const Loudness& leveled);
// The search for the gain where the limiter works: each trial is one pass
// through the gain and the limiter, measured with the verdict's meter.
struct Trial {
  double gainDb = 0;
  double limiterCeilingDbtp = 0;
  Loudness achieved;
};
// True when the trial needs no other: its peaks under the ceiling and, with
// a target, its loudness within kRefineLu of it.
bool TrialMeets(const DeliveryGoal& aim, const Trial& t);
// The next gain by a secant step through the last two trials (the first
// step assumes that each dB of gain buys a LU); NaN when the last two show
// that more gain buys no loudness (under kLeastSlope LU a dB).
double NextGainDb(const DeliveryGoal& aim, const std::vector<Trial>& trials);
// The limiter's next ceiling: the last one lowered by whatever excess the
// meter read over the aim's ceiling (and a little more).
double NextLimiterCeilingDbtp(const DeliveryGoal& aim, const Trial& last);
// The trial to write: one that meets the aim, else the nearest miss.
const Trial& BestTrial(const DeliveryGoal& aim, const std::vector<Trial>& trials);
constexpr double kLeastSlope = 0.05;
constexpr double kLargestGainStepDb = 20.0;
constexpr double kCeilingStepMarginDb = 0.02;
constexpr double kRefineLu = 0.1;
// The gain that holds a stream's true peak this far under the ceiling when
// the limiter is off: the output quantized to PCM reads a little higher.
constexpr double kLinearMarginDb = 0.02;

// A lossy encode moves peaks and loudness: what the next encode aims at so
// that the file decodes to the goal. The ceiling is lowered by the largest
// overshoot an encode of this stream showed so far (the decoded true peak
// over the one handed to the encoder: an encoder such as FFmpeg's AAC lifts
// by a different amount each time) and by kCodecMarginDb for each encode
// that missed; the target is raised by the loudness the codec took.
DeliveryGoal AimForEncoder(const DeliveryGoal& goal, double largestOvershootDb, double takenLu,
                           int encodes);
constexpr double kCodecMarginDb = 0.3;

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
  // For a lossy output, the stream as handed to the encoder (`achieved` is
  // the file as it decodes).
  Loudness handed;
  bool decoded = false;
  int passes = 0;   // every leveling of the file
  int trials = 0;   // of them, the gain searches' trial passes
  int writes = 0;   // of them, the encodes of the output
  std::vector<std::string> why;  // what each group of passes was for
  // A lossy output's encodes: the largest lift of true peak one gave, and
  // which encode (from 1) was kept, 0 before one is chosen.
  double largestOvershootDb = NAN;
  int kept = 0;
  bool Met() const { return verdict.Pass(); }
};

// How far a written file is from the request, to keep the best of several
// encodes: met before missed, then the smaller excess of true peak, then
// the loudness nearer the target. Costs add over the streams of one file.
struct EncodeCost {
  int missed = 0;
  double excessDb = 0;
  double offLu = 0;
  EncodeCost& operator+=(const EncodeCost& o);
  bool operator<(const EncodeCost& o) const;
};
EncodeCost CostOf(const DeliveryOutcome& d);
EncodeCost CostOf(const std::vector<DeliveryOutcome>& streams);
// The outcome of the encode kept (`kept`, as judged), with the passes, the
// reasons and the overshoot of every encode run (`latest`), and a reason
// naming the one kept when it is not the last.
DeliveryOutcome KeptEncode(const DeliveryOutcome& kept, const DeliveryOutcome& latest);

// The warning for a stream too short to measure.
std::string UnmeasurableWarning(const std::string& path);

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_H
