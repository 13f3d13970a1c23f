// Delivery arithmetic: the presets' numbers as the standards and platforms
// publish them, the options' ranges, the gain for a leveled stream with and
// without the limiter, the verdicts and their margins, and the CSV rows.
#include "loudness/delivery/delivery.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/delivery/delivery_options.h"
#include "tools/delivery/delivery_report.h"
#include "tools/errors.h"

namespace tamborix {
namespace {

DeliveryRequest Parse(const std::vector<std::string>& args, bool measure = false) {
  DeliveryRequest r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    const bool taken = TakeDeliveryOption(
        arg, measure,
        [&]() {
          if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
          return args[++i];
        },
        [] {}, &r);
    if (!taken) throw UsageError("not a delivery option: " + arg);
  }
  CheckDeliveryRequest(r);
  return r;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

Loudness Measured(double integrated, double truePeak) {
  Loudness l;
  l.integrated = integrated;
  l.truePeak = truePeak;
  l.samplePeak = truePeak;
  return l;
}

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

TEST(DeliveryOptions, BadValuesAreRefusedWithWhatIsAccepted) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--preset", "broadcast"}, "podcast, streaming, ebu-r128, atsc-a85"},
      {{"--target", "-70.1"}, "-70 to 0 LUFS"},
      {{"--target", "1"}, "-70 to 0 LUFS"},
      {{"--target", "loud"}, "not a number"},
      {{"--target", "nan"}, "not a number"},
      {{"--target", "-16dB"}, "not a number"},
      {{"--true-peak", "-21"}, "-20 to 0 dBTP"},
      {{"--true-peak", "0.5"}, "-20 to 0 dBTP"},
      {{"--warm-start", "-1"}, "0 to 60 s"},
      {{"--warm-start", "61"}, "0 to 60 s"},
      {{"--no-limit"}, "--no-limit needs"},
      {{"--strict"}, "--strict needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    try {
      Parse(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  for (const std::vector<std::string>& edge :
       {std::vector<std::string>{"--target", "-70", "--true-peak", "-20"},
        std::vector<std::string>{"--target", "0", "--true-peak", "0", "--warm-start", "60"}}) {
    EXPECT_NO_THROW(Parse(edge));
  }
  // measure checks files and does not level them.
  EXPECT_THROW(Parse({"--no-limit"}, true), UsageError);
  EXPECT_NO_THROW(Parse({"--preset", "podcast"}, true));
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

TEST(DeliveryGain, APassThatTheLimiterLeftShortIsRefinedByTheShortfall) {
  const DeliveryGoal limited = ResolveDelivery(Parse({"--preset", "streaming"}));
  const GainPlan plan = PlanGain(limited, Measured(-20, -3));
  EXPECT_TRUE(NeedsRefining(limited, plan, Measured(-14.6, -1.1)));
  EXPECT_NEAR(RefineGain(limited, plan, Measured(-14.6, -1.1)).gainDb, 6.6, 1e-9);
  EXPECT_FALSE(NeedsRefining(limited, plan, Measured(-14.05, -1.1)));
  EXPECT_FALSE(NeedsRefining(limited, plan, Measured(-13.5, -1.1)));
  const DeliveryGoal linear = ResolveDelivery(Parse({"--preset", "streaming", "--no-limit"}));
  EXPECT_FALSE(NeedsRefining(linear, PlanGain(linear, Measured(-20, -3)), Measured(-16, -1.1)));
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

size_t Fields(const std::string& line) {
  size_t n = 1;
  bool quoted = false;
  for (char ch : line) {
    if (ch == '"') quoted = !quoted;
    if (ch == ',' && !quoted) ++n;
  }
  return n;
}

TEST(DeliveryCsv, EveryRowHasTheHeadersColumnsAndNamesAreQuoted) {
  EXPECT_EQ(CsvField("talk.flac"), "talk.flac");
  EXPECT_EQ(CsvField("a,b.wav"), "\"a,b.wav\"");
  EXPECT_EQ(CsvField("say \"hi\".wav"), "\"say \"\"hi\"\".wav\"");
  EXPECT_EQ(CsvField("two\nlines.wav"), "\"two\nlines.wav\"");

  const ReportEntry in{"input", "in, take 2.wav", 2, 48000, 96000, Measured(-20, -3)};
  const ReportEntry out{"output", "out.wav", 2, 48000, 96000, Measured(-16, -1.2)};
  for (const DeliveryGoal& goal : {ResolveDelivery(Parse({"--preset", "podcast"})),
                                   ResolveDelivery(Parse({"--true-peak", "-1"})),
                                   ResolveDelivery(Parse({}))}) {
    const Verdict v = Judge(goal, out.loudness);
    const std::string header = MeasureCsvHeader(goal);
    ASSERT_EQ(header.back(), '\n');
    EXPECT_EQ(Fields(MeasureCsvRow(in, goal, v)), Fields(header));
  }
  DeliveryOutcome o;
  o.goal = ResolveDelivery(Parse({"--preset", "podcast"}));
  o.plan = PlanGain(o.goal, in.loudness);
  o.achieved = out.loudness;
  o.verdict = Judge(o.goal, o.achieved);
  const std::string row = LevelCsvRow(in, out, &o);
  EXPECT_EQ(Fields(row), Fields(LevelCsvHeader()));
  EXPECT_EQ(Fields(LevelCsvRow(in, out, nullptr)), Fields(LevelCsvHeader()));
  EXPECT_NE(row.find(",met,\n"), std::string::npos) << row;  // a sound file: no stream
}

}  // namespace
}  // namespace tamborix
