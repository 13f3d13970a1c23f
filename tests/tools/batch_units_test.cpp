// The parts of a batch on their own: the plan (folders walked, the tree
// mirrored, refusals), the summary's rows, the pool of jobs and its stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/batch/batch.h"
#include "tools/batch/batch_plan.h"
#include "tools/batch/summary.h"
#include "tools/errors.h"
#include "tools/loudness_report.h"

namespace tamborix {
namespace {

namespace fs = std::filesystem;

// A temporary folder that lives as long as the object and is removed with everything in it. It
// must not be copied, since both copies would delete the same folder.
class Tree {
 public:
  Tree() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tamborix-batch-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  ~Tree() { fs::remove_all(root_); }
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }
  // The content is filler and not sound: planning is tested on names, links and folders alone.
  // Missing parent folders are made on the way.
  void File(const std::string& name, size_t bytes = 1) const {
    fs::create_directories(fs::path(*this / name).parent_path());
    FILE* f = std::fopen((*this / name).c_str(), "wb");
    for (size_t i = 0; i < bytes; ++i) std::fputc('x', f);
    std::fclose(f);
  }
  void Folder(const std::string& name) const { fs::create_directories(*this / name); }

 private:
  std::string root_;
};

// Makes plans comparable whatever the order of their items. An input planned twice would collapse
// into one entry, so tests about repeats look at the size of plan.items instead.
std::map<std::string, std::string> OutputsByInput(const BatchPlan& plan) {
  std::map<std::string, std::string> m;
  for (const BatchItem& item : plan.items) m[item.input] = item.output;
  return m;
}

// An empty string means the plan was accepted. Exceptions other than UsageError are not caught and
// fail the test.
std::string ErrorOf(const BatchRequest& request) {
  try {
    PlanBatch(request);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "";
}

// ------------------------------------------------------------------ the plan

TEST(BatchPlan, AFolderIsWalkedForSoundFilesAndItsTreeMirrored) {
  Tree t;
  t.File("lib/a.wav");
  // The upper-case extension must be recognised as a sound file and kept as it is in the output
  // name.
  t.File("lib/show/ep1.FLAC");
  t.File("lib/show/2024/ep2.aiff");
  t.File("lib/show/notes.txt");
  t.File("lib/show/cover.jpg");
  // Looks like a pending output: its extension is ".part-abc123", so it must not be picked up as
  // sound.
  t.File("lib/show/.ep1.FLAC.part-abc123");
  t.Folder("lib/empty");
  t.Folder("lib/folder.wav");
  t.File("single.ogg");
  // The request holds the inputs, the output folder and the new extension, where empty keeps the
  // old one. The slash after "lib/" must not double up in the planned paths or add a level to the
  // tree.
  const BatchPlan plan = PlanBatch({{t / "lib/", t / "single.ogg"}, t / "out", ""});
  const std::map<std::string, std::string> expected = {
      {t / "lib/a.wav", t / "out/a.wav"},
      {t / "lib/show/ep1.FLAC", t / "out/show/ep1.FLAC"},
      {t / "lib/show/2024/ep2.aiff", t / "out/show/2024/ep2.aiff"},
      {t / "single.ogg", t / "out/single.ogg"},
  };
  EXPECT_EQ(OutputsByInput(plan), expected);
  EXPECT_TRUE(plan.repeated.empty());
}

TEST(BatchPlan, OutExtensionRenamesEveryOutput) {
  Tree t;
  t.File("lib/a.wav");
  t.File("lib/b.aiff");
  // Only the last extension is replaced, so the ".tar" in the middle stays.
  t.File("lib/sub/c.tar.wav");
  const BatchPlan plan = PlanBatch({{t / "lib"}, t / "out/", ".flac"});
  const std::map<std::string, std::string> expected = {
      {t / "lib/a.wav", t / "out/a.flac"},
      {t / "lib/b.aiff", t / "out/b.flac"},
      {t / "lib/sub/c.tar.wav", t / "out/sub/c.tar.flac"},
  };
  EXPECT_EQ(OutputsByInput(plan), expected);
}

TEST(BatchPlan, WithExtension) {
  // The extension may come with or without its dot. A dot in a folder's name, or one that starts a
  // file name, does not begin an extension: "dir.x/a" and ".hidden" have theirs added rather than
  // replaced.
  const struct {
    const char* name;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"a.wav", "flac", "a.flac"},
      {"a.wav", ".flac", "a.flac"},
      {"a.wav", "", "a.wav"},
      {"dir.x/a", "wav", "dir.x/a.wav"},
      {".hidden", "wav", ".hidden.wav"},
      {"a.b.c", "ogg", "a.b.ogg"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithExtension(c.name, c.ext), c.expected) << c.name;
}

TEST(BatchPlan, TheSameFileGivenTwiceIsPlannedOnce) {
  Tree t;
  t.File("lib/a.wav");
  t.File("lib/b.wav");
  fs::create_symlink(t / "lib/b.wav", t / "link.wav");
  // The folder yields a.wav and b.wav. The other three inputs reach the same files by name,
  // through ".." and through a link, so two items are planned and three are reported as repeated.
  const BatchPlan plan = PlanBatch(
      {{t / "lib", t / "lib/a.wav", t / "lib/../lib/b.wav", t / "link.wav"}, t / "out", ""});
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[0].output, t / "out/a.wav");
  EXPECT_EQ(plan.items[1].output, t / "out/b.wav");
  EXPECT_EQ(plan.repeated.size(), 3u);
}

TEST(BatchPlan, TheOutputFolderInsideAnInputIsNotWalked) {
  Tree t;
  t.File("lib/a.wav");
  t.File("lib/leveled/a.wav");
  t.File("lib/leveled/old/b.wav");
  // Without the exclusion, the results of an earlier run would be planned as inputs again, and the
  // tree would grow one level with each run.
  const BatchPlan plan = PlanBatch({{t / "lib"}, t / "lib/leveled", ""});
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].input, t / "lib/a.wav");
  EXPECT_EQ(plan.items[0].output, t / "lib/leveled/a.wav");
}

TEST(BatchPlan, ADanglingLinkAndAMissingFileArePlannedToFailOnTheirOwn) {
  Tree t;
  t.File("lib/a.wav");
  fs::create_symlink(t / "nowhere.wav", t / "lib/gone.wav");
  // Planning does not refuse inputs that cannot be opened. They stay in the plan and fail when
  // their turn comes, so one bad path does not hold up the others.
  const BatchPlan plan = PlanBatch({{t / "lib", t / "missing.flac"}, t / "out", ""});
  const std::map<std::string, std::string> expected = {
      {t / "lib/a.wav", t / "out/a.wav"},
      {t / "lib/gone.wav", t / "out/gone.wav"},
      {t / "missing.flac", t / "out/missing.flac"},
  };
  EXPECT_EQ(OutputsByInput(plan), expected);
}

TEST(BatchPlan, RefusalsNameTheFiles) {
  Tree t;
  t.File("a/x.wav");
  t.File("b/x.wav");
  t.File("c/x.wav");
  t.File("c/x.flac");
  t.File("d/y.wav");
  struct Case {
    BatchRequest request;
    std::vector<std::string> named;
  };
  // Two inputs with one output must be refused with both inputs named, so the user can see which
  // files clash. That holds for folders, for files given directly, and for names that become equal
  // only through the new extension.
  const Case cases[] = {
      {{{t / "a", t / "b"}, t / "out", ""}, {t / "a/x.wav", t / "b/x.wav", t / "out/x.wav"}},
      {{{t / "a/x.wav", t / "b/x.wav"}, t / "out", ""}, {t / "a/x.wav", t / "b/x.wav"}},
      {{{t / "c"}, t / "out", "flac"}, {t / "c/x.wav", t / "c/x.flac", t / "out/x.flac"}},
      {{{t / "c"}, t / "c", "flac"}, {"input folder"}},
      {{{t / "d/y.wav", "-"}, t / "out", ""}, {"'-'"}},
      {{{t / "d/y.wav", t / "d"}, t / "d", ""}, {"input folder"}},
      {{{t / "empty-list"}, t / "out", ""}, {}},
  };
  for (const Case& c : cases) {
    if (c.named.empty()) continue;
    const std::string error = ErrorOf(c.request);
    ASSERT_FALSE(error.empty()) << c.named[0];
    for (const std::string& name : c.named) EXPECT_NE(error.find(name), std::string::npos) << error;
  }
  // An output that would land on an input: y.wav into its own folder.
  const std::string onInput = ErrorOf({{t / "d/y.wav"}, t / "d", ""});
  EXPECT_NE(onInput.find("which is an input"), std::string::npos) << onInput;
  t.Folder("nothing");
  EXPECT_NE(ErrorOf({{t / "nothing"}, t / "out", ""}).find("no sound files"), std::string::npos);
}

TEST(BatchPlan, LargestFirstKeepsTheGivenOrderAmongEquals) {
  std::vector<BatchItem> items(5);
  const int64_t sizes[] = {10, 30, 10, 0, 30};
  for (size_t i = 0; i < items.size(); ++i) items[i].bytes = sizes[i];
  // The two items of 30 bytes come first, at 1 and 4, then those of 10 at 0 and 2, then the empty
  // one at 3. Equal sizes keep their order, so the sort has to be stable.
  EXPECT_EQ(LargestFirst(items), (std::vector<size_t>{1, 4, 0, 2, 3}));
}

// --------------------------------------------------------------- the summary

// Quoting as RFC 4180 describes it: fields with commas, quotes or line
// breaks quoted, quotes doubled, lines ending in CRLF.
TEST(Summary, CsvFieldsAreQuotedAsRfc4180Says) {
  // The last case shows what needs no quoting: semicolons, spaces, apostrophes and bytes beyond
  // ASCII pass unchanged.
  const struct {
    std::vector<std::string> fields;
    const char* line;
  } cases[] = {
      {{"a", "b"}, "a,b\r\n"},
      {{"a,b", "c"}, "\"a,b\",c\r\n"},
      {{"say \"hi\".wav"}, "\"say \"\"hi\"\".wav\"\r\n"},
      {{"two\nlines", ""}, "\"two\nlines\",\r\n"},
      {{"", "", ""}, ",,\r\n"},
      {{"caf\xc3\xa9 ;'x'"}, "caf\xc3\xa9 ;'x'\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvLine(c.fields), c.line);
}

// JSON strings as RFC 8259 requires (quote, backslash and control
// characters escaped, UTF-8 as it is); a byte that is not UTF-8 is kept as
// a lone low surrogate.
TEST(Summary, JsonStringsEscapeWhatJsonRequiresAndKeepEveryByte) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain.wav", "\"plain.wav\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("t\tn\nz\x01", 6), "\"t\\tn\\nz\\u0001\""},
      {"\xc3\xa9t\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb5",
       "\"\xc3\xa9t\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb5\""},
      {"latin1 \xe9t\xe9", "\"latin1 \\udce9t\\udce9\""},
      {"cut \xe2\x86", "\"cut \\udce2\\udc86\""},
      {"overlong \xc0\xaf", "\"overlong \\udcc0\\udcaf\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\udced\\udca0\\udc80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(Summary, RowsCarryEveryColumnAndLeaveTheUnmeasuredEmpty) {
  SummaryRow row = EmptySummaryRow();
  row.input = "in/a,b.wav";
  row.output = "out/a,b.wav";
  row.status = "ok";
  row.durationSeconds = 12.5;
  row.inputIntegrated = -31.25;
  row.outputIntegrated = -24.0;
  row.inputRange = 7.5;
  row.outputRange = 3.25;
  // A peak of minus infinity is a real result in the CSV, written as "-inf". JSON has no infinity,
  // so the same value becomes null there.
  row.inputTruePeak = -std::numeric_limits<double>::infinity();
  row.outputTruePeak = -1.5;
  row.secondsTaken = 0.25;
  // The four empty fields at the end are stream, delivery and the two margins, which this row
  // leaves unset.
  EXPECT_EQ(SummaryCsvLine(row),
            "\"in/a,b.wav\",\"out/a,b.wav\",ok,,12.500,-31.250,-24.000,7.500,3.250,-inf,-1.500,"
            "0.250,,,,\r\n");
  EXPECT_EQ(SummaryJsonLine(row),
            "{\"input\": \"in/a,b.wav\", \"output\": \"out/a,b.wav\", \"status\": \"ok\", "
            "\"reason\": null, \"duration_s\": 12.500, \"input_lufs\": -31.250, "
            "\"output_lufs\": -24.000, \"input_lra_lu\": 7.500, \"output_lra_lu\": 3.250, "
            "\"input_true_peak_dbtp\": null, \"output_true_peak_dbtp\": -1.500, "
            "\"seconds_taken\": 0.250, \"stream\": null, \"delivery\": null, "
            "\"target_margin_lu\": null, \"true_peak_margin_db\": null}\n");
  row.stream = 2;  // a container's second leveled stream
  // The tail is 12 characters long: 5 for "0.250", 2 for ",2", 3 commas and the CRLF.
  EXPECT_EQ(SummaryCsvLine(row).substr(SummaryCsvLine(row).size() - 12), "0.250,2,,,\r\n");
  EXPECT_NE(SummaryJsonLine(row).find("\"stream\": 2,"), std::string::npos);
  // Delivery's verdict and margins.
  row.delivery = "missed";
  row.loudnessMargin = -0.5;
  row.truePeakMargin = 0.25;
  EXPECT_EQ(SummaryCsvLine(row).substr(SummaryCsvLine(row).size() - 29),
            "0.250,2,missed,-0.500,0.250\r\n");
  EXPECT_NE(SummaryJsonLine(row).find("\"delivery\": \"missed\", \"target_margin_lu\": -0.500, "
                                      "\"true_peak_margin_db\": 0.250}"),
            std::string::npos);
  SummaryRow failed = EmptySummaryRow();
  failed.input = "x.wav";
  failed.status = "failed";
  failed.reason = "cannot read x.wav: no such file";
  // A failed row keeps all its commas, so each line has the same number of columns as the header.
  EXPECT_EQ(SummaryCsvLine(failed),
            "x.wav,,failed,cannot read x.wav: no such file,,,,,,,,,,,,\r\n");
  EXPECT_NE(SummaryJsonLine(failed).find("\"output\": null"), std::string::npos);
}

TEST(Summary, ARerunAppendsItsRowsUnderOneHeader) {
  Tree t;
  for (const char* name : {"s.csv", "s.jsonl"}) {
    for (int run = 0; run < 2; ++run) {
      // The writer is destroyed at the end of each pass, so the second one opens a file that
      // already has a header and a row.
      SummaryWriter writer(t / name);
      SummaryRow row = EmptySummaryRow();
      row.input = "run" + std::to_string(run);
      row.status = "ok";
      writer.Write(row);
    }
  }
  const std::string header = CsvLine(SummaryColumns());
  std::string csv;
  {
    FILE* f = std::fopen((t / "s.csv").c_str(), "rb");
    char buffer[4096];
    // Read in binary so that the CRLF stays visible; the buffer has ample room for the header and
    // two short rows.
    csv.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  EXPECT_EQ(csv.find(header), 0u);
  // Searching from position 1 skips the header at the start, so a match here would be a second
  // header.
  EXPECT_EQ(csv.find(header, 1), std::string::npos);
  EXPECT_NE(csv.find("\r\nrun0,"), std::string::npos);
  EXPECT_NE(csv.find("\r\nrun1,"), std::string::npos);
  // JSON Lines has no header, so the file is exactly two rows long. "run0" and "run1" have the
  // same length, which lets one row stand for both.
  EXPECT_EQ(fs::file_size(t / "s.jsonl"), 2 * SummaryJsonLine([] {
                                                SummaryRow r = EmptySummaryRow();
                                                r.input = "run0";
                                                r.status = "ok";
                                                return r;
                                              }())
                                                  .size());
  // Only ".jsonl" stands for JSON Lines; the plain ".json" is refused rather than taken to mean
  // the same.
  EXPECT_THROW(SummaryFormatFor("s.json"), UsageError);
  EXPECT_THROW(SummaryFormatFor("s.txt"), UsageError);
}

// ------------------------------------------------------------------ the pool

TEST(BatchPool, EveryItemRunsOnceWithAtMostJobsAtATime) {
  std::vector<size_t> order(40);
  for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
  for (const int jobs : {1, 3, 8, 64}) {
    std::mutex mutex;
    // A multiset, so that an item run twice shows up as well as one that was missed.
    std::multiset<size_t> ran;
    std::atomic<int> now{0}, most{0};
    const size_t started = RunPool(
        order, jobs,
        [&](size_t i) {
          const int n = ++now;
          int seen = most.load();
          // Raises the maximum to n. When another thread changes it first, the failed exchange
          // reloads seen, and the loop ends once the stored value is at least n.
          while (n > seen && !most.compare_exchange_weak(seen, n)) {
          }
          // Keeps each item running long enough for others to overlap with it; without it one
          // thread might do them all in turn.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          {
            const std::lock_guard<std::mutex> lock(mutex);
            ran.insert(i);
          }
          --now;
        },
        nullptr, nullptr, 0.01);
    EXPECT_EQ(started, order.size());
    EXPECT_EQ(ran, std::multiset<size_t>(order.begin(), order.end())) << jobs << " jobs";
    EXPECT_LE(most.load(), jobs);
    if (jobs > 1) {
      EXPECT_GT(most.load(), 1) << jobs << " jobs ran one at a time";
    }
  }
}

TEST(BatchPool, AStopStartsNoFurtherItemAndLetsThoseUnderWayFinish) {
  std::vector<size_t> order(100);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  const size_t started = RunPool(
      order, 4,
      [&](size_t i) {
        if (i == 10) stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++finished;
      },
      [&] { return stop.load(); }, nullptr, 0.01);
  // Items 0 to 10 have been started when the stop is set, which makes 11. The three other jobs may
  // each have one more under way, hence at most 14.
  EXPECT_GE(started, 11u);
  EXPECT_LE(started, 14u);
  // Nothing that was started is abandoned: RunPool returns only after the items under way have
  // finished.
  EXPECT_EQ(static_cast<size_t>(finished.load()), started);
}

TEST(BatchPool, TheFirstSigintOnlyAsksForTheStop) {
  {
    const StopOnInterrupt guard;
    EXPECT_FALSE(StopOnInterrupt::Requested());
    // raise returns after the handler has run, so the request can be checked at once.
    raise(SIGINT);
    EXPECT_TRUE(StopOnInterrupt::Requested());
  }
  // Afterwards the handler before it is back.
  struct sigaction now {};
  // With no new action given, sigaction only reads the current one. The guard's scope has ended by
  // now, so its destructor must have put the default back.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(BatchPool, TheSecondSigintGoesToTheHandlerBefore) {
  // Runs in a child process, since the second signal is meant to kill it. The exit with 0 is
  // reached only if that signal was swallowed, and the test then fails.
  EXPECT_EXIT(
      {
        const StopOnInterrupt guard;
        raise(SIGINT);
        raise(SIGINT);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(BatchPool, JobsAreAWholeNumberInRange) {
  EXPECT_EQ(ParseJobs("1"), 1);
  EXPECT_EQ(ParseJobs(std::to_string(kMaxJobs)), kMaxJobs);
  // The list covers zero, a sign, text, nothing at all, a fraction, a value just out of range and
  // one too large for 64 bits. Raising kMaxJobs to 257 or more would make "257" valid and break
  // this.
  for (const char* bad : {"0", "-1", "x", "", "2.5", "257", "99999999999999999999"}) {
    EXPECT_THROW(ParseJobs(bad), UsageError) << bad;
  }
  EXPECT_GE(UsableCores(), 1);
  EXPECT_LE(UsableCores(), static_cast<int>(std::thread::hardware_concurrency()));
}

TEST(BatchProgress, LinesShowFilesAudioRateAndTimeLeft) {
  // 1800 seconds are half an hour of audio, done in one minute. 25 of 100 bytes took 60 seconds,
  // so the other 75 need 180, which is 3 minutes.
  EXPECT_EQ(BatchProgressLine(3, 10, 1800, 25, 100, 60),
            "3/10 files, 0.50 h of audio, 0.50 h/min, about 3 min 00 s left");
  // With nothing done yet there is no rate to work from, so the line leaves out both speed and
  // time left.
  EXPECT_EQ(BatchProgressLine(0, 10, 0, 0, 100, 5), "0/10 files, 0.00 h of audio");
  // The time left follows the bytes and not the number of files: nine of ten files are done but
  // only half the bytes, so another 7200 seconds are expected.
  EXPECT_EQ(BatchProgressLine(9, 10, 36000, 50, 100, 7200),
            "9/10 files, 10.00 h of audio, 0.08 h/min, about 2 h 00 min left");
  BatchTally tally;
  tally.total = 10;
  tally.done = 6;
  tally.failed = 1;
  tally.skipped = 2;
  // The files not started are what remains of the total: 10 - 6 - 1 - 2 = 1.
  EXPECT_EQ(BatchTallyLine(tally, true),
            "interrupted: 6 of 10 files leveled, 2 skipped (already there), 1 failed, "
            "1 not started");
}

}  // namespace
}  // namespace tamborix
