// The delivery options of the command line: bad values refused with what
// is accepted, measure's fewer options; and the CSV rows of the reports,
// every row with its header's columns and names quoted.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loudness/delivery/delivery.h"
#include "loudness/tests/delivery_fixtures.h"
#include "tools/delivery/delivery_options.h"
#include "tools/delivery/delivery_report.h"
#include "tools/errors.h"

namespace tamborix {
namespace {

// Checks how delivery options are parsed and how the report's CSV rows are laid out. Parse feeds a
// plain argument list through TakeDeliveryOption and then CheckDeliveryRequest, turning an untaken
// option or a missing value into a UsageError. The option test reads those errors; the CSV test
// resolves the parsed requests into goals, judges fixture measurements against them and compares
// column counts through Fields.
DeliveryRequest Parse(const std::vector<std::string>& args, bool measure = false) {
  DeliveryRequest r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    const bool taken = TakeDeliveryOption(
        arg, measure,
        [&]() {
          if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
          // Moves the loop's own index, captured by reference, so the value just consumed is not
          // read again as an option.
          return args[++i];
        },
        [] {}, &r);
    if (!taken) throw UsageError("not a delivery option: " + arg);
  }
  // Runs after the loop, once the request holds every option, whatever order they came in.
  CheckDeliveryRequest(r);
  return r;
}

using fixtures::Joined;
using fixtures::Measured;

TEST(DeliveryOptions, BadValuesAreRefusedWithWhatIsAccepted) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--preset", "broadcast"}, "podcast, streaming, ebu-r128, ebu-r128-s1, atsc-a85"},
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
      // Records a failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // The ends of the ranges belong to them: -70 and 0 LUFS, -20 and 0 dBTP, and 60 s must all pass.
  for (const std::vector<std::string>& edge :
       {std::vector<std::string>{"--target", "-70", "--true-peak", "-20"},
        std::vector<std::string>{"--target", "0", "--true-peak", "0", "--warm-start", "60"}}) {
    EXPECT_NO_THROW(Parse(edge));
  }
  // measure checks files and does not level them.
  EXPECT_THROW(Parse({"--no-limit"}, true), UsageError);
  EXPECT_NO_THROW(Parse({"--preset", "podcast"}, true));
}

size_t Fields(const std::string& line) {
  size_t n = 1;
  bool quoted = false;
  for (char ch : line) {
    // A doubled quote flips the state twice and so changes nothing: "a ""b"", c",d counts as 2
    // fields, since only the last comma is outside quotes.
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

  // The comma in this name would add a column to the row if it were written unquoted.
  const ReportEntry in{"input", "in, take 2.wav", 2, 48000, 96000, Measured(-20, -3)};
  const ReportEntry out{"output", "out.wav", 2, 48000, 96000, Measured(-16, -1.2)};
  // The header is built from the goal, so each row is compared with the header of its own goal: a
  // preset, a peak alone, and no options.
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
  // Without an outcome the row must still fill every column.
  EXPECT_EQ(Fields(LevelCsvRow(in, out, nullptr)), Fields(LevelCsvHeader()));
  EXPECT_NE(row.find(",met,\n"), std::string::npos) << row;  // a sound file: no stream
}

}  // namespace
}  // namespace tamborix
