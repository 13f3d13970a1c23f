// Delivery arithmetic: the presets' numbers as the standards and platforms
// publish them, the gain for a leveled stream with and without the limiter,
// the verdicts and their margins. (The options' ranges and the CSV rows are
// the tool's: tests/tools/delivery_options_test.cpp.)
#include "loudness/delivery/delivery.h"
#include "loudness/delivery/delivery_passes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loudness/tests/delivery_fixtures.h"

namespace tamborix {
namespace {

// The request a command line's delivery options make, written as the
// options (the tool's parser of them is tested with the tool).
DeliveryRequest Parse(const std::vector<std::string>& args) {
  DeliveryRequest r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool valued = arg == "--preset" || arg == "--target" || arg == "--true-peak";
    if (valued && i + 1 >= args.size()) {
      ADD_FAILURE() << arg << " needs a value";
      break;
    }
    if (arg == "--preset") {
      r.preset = args[++i];
    } else if (arg == "--target") {
      r.targetLufs = std::stod(args[++i]);
    } else if (arg == "--true-peak") {
      r.ceilingDbtp = std::stod(args[++i]);
    } else if (arg == "--no-limit") {
      r.noLimit = true;
    } else {
      ADD_FAILURE() << "not a delivery option here: " << arg;
    }
  }
  return r;
}

using fixtures::Joined;
using fixtures::Measured;

TEST(DeliveryPresets, CarryThePublishedNumbersAndExplicitValuesOverrideThem) {
  struct Case {
    std::vector<std::string> args;
    double target, ceiling, tolerance;
    bool limit;
  };
  const Case cases[] = {
      // AES TD1004 / Apple Podcasts: -16 LUFS, -1 dBTP.
      {{"--preset", "podcast"}, -16, -1, 1, true},
      // Spotify and YouTube normalise to -14 LUFS; -1 dBTP for lossy encoding.
      {{"--preset", "streaming"}, -14, -1, 1, true},
      // EBU R 128: -23 LUFS +-0.5 LU, -1 dBTP.
      {{"--preset", "ebu-r128"}, -23, -1, 0.5, true},
      // ATSC A/85: -24 LKFS +-2 LU, -2 dBTP.
      {{"--preset", "atsc-a85"}, -24, -2, 2, true},
      {{"--preset", "podcast", "--target", "-18"}, -18, -1, 1, true},
      {{"--true-peak", "-3", "--preset", "ebu-r128"}, -23, -3, 0.5, true},
      {{"--target", "-20"}, -20, kDefaultCeilingDbtp, kDefaultToleranceLu, true},
      {{"--target=-20"}, -20, -1, 1, true},
      {{"--preset", "streaming", "--no-limit"}, -14, -1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    std::vector<std::string> args;
    // "--target=-20" as the command line's cursor splits it.
    for (const std::string& a : c.args) {
      const size_t eq = a.find('=');
      if (eq == std::string::npos) {
        args.push_back(a);
      } else {
        args.push_back(a.substr(0, eq));
        args.push_back(a.substr(eq + 1));
      }
    }
    const DeliveryGoal goal = ResolveDelivery(Parse(args));
    EXPECT_TRUE(goal.active);
    EXPECT_TRUE(goal.hasTarget);
    EXPECT_EQ(goal.targetLufs, c.target);
    EXPECT_EQ(goal.ceilingDbtp, c.ceiling);
    EXPECT_EQ(goal.toleranceLu, c.tolerance);
    EXPECT_EQ(goal.limit, c.limit);
  }
  const DeliveryGoal ceilingOnly = ResolveDelivery(Parse({"--true-peak", "-2"}));
  EXPECT_TRUE(ceilingOnly.active);
  EXPECT_FALSE(ceilingOnly.hasTarget);
  EXPECT_FALSE(ResolveDelivery(Parse({})).active);
}

TEST(DeliveryGain, OneGainToTheTargetBoundedByTheCeilingOnlyWithoutTheLimiter) {
  struct Case {
    std::vector<std::string> args;
    double integrated, truePeak;
    double wanted, gain;
  };
  const double m = kLinearMarginDb;
  const Case cases[] = {
      {{"--preset", "podcast"}, -20, -3, 4, 4},
      {{"--preset", "podcast", "--no-limit"}, -20, -3, 4, 2 - m},
      {{"--preset", "podcast", "--no-limit"}, -20, -8, 4, 4},
      {{"--preset", "ebu-r128"}, -18, 0.5, -5, -5},
      {{"--preset", "ebu-r128", "--no-limit"}, -18, 0.5, -5, -5},
      {{"--preset", "streaming", "--no-limit"}, -14, 1.5, 0, -2.5 - m},
      {{"--true-peak", "-2", "--no-limit"}, -14, 1, 0, -3 - m},
      {{"--true-peak", "-2", "--no-limit"}, -14, -4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args) + " " + std::to_string(c.integrated) + " " + std::to_string(c.truePeak));
    const GainPlan plan = PlanGain(ResolveDelivery(Parse(c.args)), Measured(c.integrated, c.truePeak));
    EXPECT_TRUE(plan.measurable);
    EXPECT_NEAR(plan.wantedDb, c.wanted, 1e-9);
    EXPECT_NEAR(plan.gainDb, c.gain, 1e-9);
  }
  const GainPlan none = PlanGain(ResolveDelivery(Parse({"--preset", "podcast"})),
                                 Measured(-INFINITY, -30));
  EXPECT_FALSE(none.measurable);
  EXPECT_EQ(none.gainDb, 0.0);
}

Trial At(double gainDb, double ceiling, double integrated, double truePeak) {
  return {gainDb, ceiling, Measured(integrated, truePeak)};
}

// The limiter takes part of every raise: the first step raises the gain by
// the shortfall, the next ones follow the slope of the last two trials;
// where a raise bought nothing the search stops.
TEST(DeliveryGain, TheGainIsFoundBySecantStepsUntilMoreGainBuysNoLoudness) {
  const DeliveryGoal podcast = ResolveDelivery(Parse({"--preset", "podcast"}));
  EXPECT_NEAR(NextGainDb(podcast, {At(8, -1, -17.5, -1.1)}), 9.5, 1e-9);
  // 1.5 dB bought 0.6 LU: 0.9 LU more needs 2.25 dB more.
  EXPECT_NEAR(NextGainDb(podcast, {At(8, -1, -17.5, -1.1), At(9.5, -1, -16.9, -1.1)}), 11.75,
              1e-9);
  // Too loud: back down along the same slope.
  EXPECT_NEAR(NextGainDb(podcast, {At(8, -1, -16.5, -1.1), At(10, -1, -15.5, -1.1)}), 9, 1e-9);
  // 10 dB bought 0.2 LU.
  EXPECT_TRUE(std::isnan(
      NextGainDb(podcast, {At(20, -1, -19.3, -1.1), At(30, -1, -19.1, -1.1)})));
  // A step is never larger than kLargestGainStepDb.
  EXPECT_NEAR(NextGainDb(podcast, {At(0, -1, -60, -1.1)}), kLargestGainStepDb, 1e-9);

  EXPECT_TRUE(TrialMeets(podcast, At(8, -1, -16.05, -1.0)));
  EXPECT_FALSE(TrialMeets(podcast, At(8, -1, -16.2, -1.2)));
  EXPECT_FALSE(TrialMeets(podcast, At(8, -1, -16.0, -0.9)));
  const DeliveryGoal ceilingOnly = ResolveDelivery(Parse({"--true-peak", "-2"}));
  EXPECT_TRUE(TrialMeets(ceilingOnly, At(0, -2, -30, -2.05)));
}

// The limiter's ceiling comes down by what the verdict's meter read over
// the ceiling; the trial written is one that meets, else the nearest miss,
// peaks before loudness.
TEST(DeliveryGain, TheCeilingComesDownByTheExcessAndTheBestTrialIsWritten) {
  const DeliveryGoal podcast = ResolveDelivery(Parse({"--preset", "podcast"}));
  EXPECT_NEAR(NextLimiterCeilingDbtp(podcast, At(8, -1, -16, -0.9)), -1.1 - kCeilingStepMarginDb,
              1e-9);
  EXPECT_NEAR(NextLimiterCeilingDbtp(podcast, At(8, -1.3, -16, -1.2)), -1.3, 1e-9);
  EXPECT_NEAR(NextLimiterCeilingDbtp(podcast, At(8, -19.9, -16, 3)), kLowestCeilingDbtp, 1e-9);
  const std::vector<Trial> trials = {At(8, -1, -16.0, -0.8), At(9, -1.2, -16.6, -1.1),
                                     At(10, -1.2, -16.3, -1.1), At(11, -1.2, -15.95, -0.95)};
  EXPECT_EQ(BestTrial(podcast, trials).gainDb, 10);
  EXPECT_EQ(BestTrial(podcast, {At(8, -1, -16.0, -0.8), At(9, -1.2, -16.5, -0.9)}).gainDb, 9);
}

// A lossy encode: the next one aims under the ceiling by the largest
// overshoot seen and a margin for each encode that missed, and over the
// target by the loudness the codec took.
TEST(DeliveryGain, TheAimBeforeAnEncoderMakesUpForWhatTheCodecDid) {
  const DeliveryGoal podcast = ResolveDelivery(Parse({"--preset", "podcast"}));
  const DeliveryGoal aim = AimForEncoder(podcast, 0.9, 0.3, 1);
  EXPECT_NEAR(aim.ceilingDbtp, -1 - 0.9 - kCodecMarginDb, 1e-9);
  EXPECT_NEAR(aim.targetLufs, -15.7, 1e-9);
  EXPECT_EQ(aim.toleranceLu, podcast.toleranceLu);
  // The margin grows with each encode that missed.
  EXPECT_NEAR(AimForEncoder(podcast, 0.9, 0.3, 3).ceilingDbtp, -1 - 0.9 - 3 * kCodecMarginDb,
              1e-9);
  // A codec that lowered the peaks leaves the ceiling but for the margin.
  EXPECT_NEAR(AimForEncoder(podcast, -0.2, 0, 1).ceilingDbtp, -1 - kCodecMarginDb, 1e-9);
  EXPECT_NEAR(AimForEncoder(podcast, 30, 0, 1).ceilingDbtp, kLowestCeilingDbtp, 1e-9);
}

// An encoder whose lift differs from one encode to the next (FFmpeg's AAC:
// 2.0 dB, then 0.5): the third encode is aimed under the ceiling by the
// larger lift, not the last, and by a margin for each of the two misses.
TEST(DeliveryGain, AnotherEncodeIsAimedByTheLargestLiftSeen) {
  DeliveryOutcome d;
  d.goal = ResolveDelivery(Parse({"--preset", "podcast"}));
  d.plan.measurable = true;
  d.plan.limiterCeilingDbtp = -1;
  // Peaks far under the ceiling: no trials, the plan is the aim's alone.
  d.leveled = Measured(-40, -60);
  const PassFeed feed;
  auto encoded = [&d](double handedPeak, double decodedPeak) {
    d.handed = Measured(-16, handedPeak);
    d.achieved = Measured(-16, decodedPeak);
    d.decoded = true;
    d.verdict = Judge(d.goal, d.achieved);
    ++d.writes;
  };
  encoded(-1.0, 1.0);
  ASSERT_TRUE(PlanAnotherEncode(&d, feed, "aac"));
  EXPECT_NEAR(d.plan.limiterCeilingDbtp, -1 - 2.0 - kCodecMarginDb, 1e-9);
  encoded(-1.2, -0.7);
  const double before = d.plan.limiterCeilingDbtp;
  ASSERT_TRUE(PlanAnotherEncode(&d, feed, "aac"));
  EXPECT_NEAR(d.largestOvershootDb, 2.0, 1e-9);
  // The aim: -1 - 2.0 - 2 * margin; the peaks handed over stood 2.4 dB above it.
  EXPECT_NEAR(d.plan.limiterCeilingDbtp, before - (-1.2 - (-1 - 2.0 - 2 * kCodecMarginDb)), 1e-9);
  encoded(-3.7, -3.0);
  EXPECT_FALSE(PlanAnotherEncode(&d, feed, "aac"));  // met
}

DeliveryOutcome Encoded(const DeliveryGoal& goal, int write, double integrated, double truePeak) {
  DeliveryOutcome d;
  d.goal = goal;
  d.achieved = Measured(integrated, truePeak);
  d.verdict = Judge(goal, d.achieved);
  d.writes = write;
  return d;
}

// Of several encodes the one kept is the nearest the request: met before
// missed, then the smaller excess of peak, then the loudness nearer.
TEST(DeliveryGain, TheBestEncodeIsKeptAndNamed) {
  const DeliveryGoal podcast = ResolveDelivery(Parse({"--preset", "podcast"}));
  struct Case {
    double aLufs, aPeak, bLufs, bPeak;
    bool aBetter;
  };
  for (const Case& c : std::vector<Case>{
           {-16.9, -1.0, -16.0, -0.9, true},    // met (at the edges) beats missed
           {-16.0, -0.6, -16.0, -0.2, true},    // the smaller excess
           {-18.0, -0.6, -16.0, -0.2, true},    // ... before the loudness
           {-16.4, -1.2, -16.1, -1.0, false},   // both met: nearer the target
           {-16.0, -0.5, -16.0, -0.5, false}}) {
    const EncodeCost a = CostOf(Encoded(podcast, 1, c.aLufs, c.aPeak));
    const EncodeCost b = CostOf(Encoded(podcast, 2, c.bLufs, c.bPeak));
    EXPECT_EQ(a < b, c.aBetter) << c.aLufs << " " << c.aPeak << " / " << c.bLufs << " " << c.bPeak;
  }
  // Two streams: the costs add.
  EncodeCost two = CostOf(Encoded(podcast, 1, -16, -0.5));
  two += CostOf(Encoded(podcast, 1, -16, -0.7));
  EXPECT_EQ(two.missed, 2);
  EXPECT_NEAR(two.excessDb, 0.8, 1e-9);

  DeliveryOutcome first = Encoded(podcast, 1, -16.0, -1.2);
  DeliveryOutcome latest = Encoded(podcast, 3, -16.0, -0.4);
  latest.passes = 9;
  latest.trials = 5;
  latest.why = {"1 measuring the leveled stream"};
  const DeliveryOutcome kept = KeptEncode(first, latest);
  EXPECT_TRUE(kept.Met());
  EXPECT_EQ(kept.achieved.truePeak, -1.2);
  EXPECT_EQ(kept.passes, 9);
  EXPECT_EQ(kept.trials, 5);
  EXPECT_EQ(kept.writes, 3);
  EXPECT_EQ(kept.kept, 1);
  ASSERT_EQ(kept.why.size(), 2u);
  EXPECT_EQ(kept.why.back(), "encode 1 of 3 kept, the nearest the request as decoded");
  EXPECT_EQ(KeptEncode(latest, latest).why.size(), 1u);
}

TEST(DeliveryVerdicts, EachRequirementPassesOrFailsWithItsMargin) {
  struct Case {
    std::vector<std::string> args;
    double integrated, truePeak;
    bool loudnessPass;
    double loudnessMargin;
    bool peakPass;
    double peakMargin;
    bool pass;
  };
  const Case cases[] = {
      {{"--preset", "podcast"}, -16.4, -1.2, true, 0.6, true, 0.2, true},
      {{"--preset", "podcast"}, -15.0, -1.0, true, 0.0, true, 0.0, true},
      {{"--preset", "podcast"}, -17.2, -3.0, false, -0.2, true, 2.0, false},
      {{"--preset", "podcast"}, -16.0, -0.7, true, 1.0, false, -0.3, false},
      {{"--preset", "ebu-r128"}, -22.4, -1.5, false, -0.1, true, 0.5, false},
      {{"--preset", "atsc-a85"}, -25.9, -2.1, true, 0.1, true, 0.1, true},
      {{"--true-peak", "-1"}, -9.0, -1.5, true, 0, true, 0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args) + " " + std::to_string(c.integrated) + " " + std::to_string(c.truePeak));
    const Verdict v = Judge(ResolveDelivery(Parse(c.args)), Measured(c.integrated, c.truePeak));
    EXPECT_TRUE(v.measurable);
    EXPECT_EQ(v.loudness.pass, c.loudnessPass);
    if (v.hasTarget) {
      EXPECT_NEAR(v.loudness.margin, c.loudnessMargin, 1e-9);
    }
    EXPECT_EQ(v.truePeak.pass, c.peakPass);
    EXPECT_NEAR(v.truePeak.margin, c.peakMargin, 1e-9);
    EXPECT_EQ(v.Pass(), c.pass);
  }
  // Too short to measure: the loudness fails where it is asked for.
  const Loudness shortFile = Measured(-INFINITY, -6);
  EXPECT_FALSE(Judge(ResolveDelivery(Parse({"--preset", "podcast"})), shortFile).Pass());
  EXPECT_TRUE(Judge(ResolveDelivery(Parse({"--true-peak", "-1"})), shortFile).Pass());
  // Silence is under any ceiling.
  EXPECT_TRUE(Judge(ResolveDelivery(Parse({"--true-peak", "-1"})), Measured(-INFINITY, -INFINITY)).truePeak.pass);
}

}  // namespace
}  // namespace tamborix
