/*
 * Runs a whole batch: plans the files, refuses unwritable formats, makes the folders, then levels
 * the files on a pool of threads and turns the result into an exit status. BatchRun::One carries a
 * file from the skip check through LevelFile to the tally, the record and the summary rows.
 * Workers share the console, the tally and folder creation, each under its own mutex, and two
 * atomic flags. The tally is read without its lock only once RunPool has returned.
 */
#include "tools/batch/batch_level.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/batch/batch.h"
#include "tools/batch/batch_plan.h"
#include "tools/batch/batch_record.h"
#include "tools/batch/summary.h"
#include "tools/errors.h"
#include "tools/file/audio_file.h"
#include "tools/file/av_level.h"
#include "tools/level_file.h"
#include "tools/level_command.h"

namespace tamborix {

namespace {

namespace fs = std::filesystem;

// How often the progress line is redrawn.
constexpr double kTickSeconds = 0.5;
// A plot of --plot-dir is named after the output, with this appended.
constexpr const char* kPlotSuffix = ".png";
// Outputs whose format fails named in one refusal.
constexpr size_t kNamedRefusals = 10;

// A steady clock, so that setting the system time cannot upset elapsed times. Only differences
// between two calls mean anything.
double Now() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// An output there already (a folder is reported as in the way).
bool OutputThere(const std::string& path) {
  // lstat does not follow links, so a symbolic link counts as there even when its target is
  // missing.
  struct stat s {};
  return lstat(path.c_str(), &s) == 0 && !S_ISDIR(s.st_mode);
}

// Everything a batch says on the console, under one lock: the progress line
// (on a terminal only), a line per failure, the reports, the tally.
class BatchConsole {
 public:
  BatchConsole(size_t files, double bytes, bool progress)
      : files_(files), bytes_(bytes), progress_(progress), start_(Now()) {}

  // Called for skipped and failed files too, so the bytes done can reach the planned total and the
  // time left stays meaningful. Skipped files add no audio.
  void Finished(double audioSeconds, double bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++filesDone_;
    audioDone_ += audioSeconds;
    bytesDone_ += bytes;
    DrawLocked();
  }
  void Failure(const std::string& input, const std::string& reason) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    std::fprintf(stderr, "tamborix: failed: %s: %s\n", input.c_str(), reason.c_str());
    DrawLocked();
  }
  void Note(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    std::fprintf(stderr, "tamborix: note: %s\n", text.c_str());
    DrawLocked();
  }
  // The lock is held for the whole report, so reports and messages from other workers cannot mix
  // with its lines.
  void Report(const LevelJob& job, const LevelOutcome& outcome) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    PrintLevelReport(job, outcome);
    DrawLocked();
  }
  void Draw() {
    const std::lock_guard<std::mutex> lock(mutex_);
    DrawLocked();
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
  }

 private:
  // Call with mutex_ held. The carriage return goes back to the start of the line and the escape
  // sequence erases what a longer earlier line left behind. No newline is written, so the next
  // draw overwrites this one.
  void DrawLocked() {
    if (!progress_) return;
    const std::string line =
        BatchProgressLine(filesDone_, files_, audioDone_, bytesDone_, bytes_, Now() - start_);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Call with mutex_ held, before printing any other line; otherwise that text would be appended
  // to the progress line. Does nothing when no progress line is showing.
  void ClearLocked() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

  std::mutex mutex_;
  size_t files_;
  double bytes_;
  bool progress_;
  double start_;
  size_t filesDone_ = 0;
  double audioDone_ = 0, bytesDone_ = 0;
  bool shown_ = false;
};

// Refuses, before anything starts, outputs whose format the tool cannot
// write with the options given (an input's extension it reads but does not
// write, --format float into FLAC, ...).
void CheckOutputFormats(const BatchPlan& plan, const std::string& outExt, SampleFormat format) {
  if (!outExt.empty()) {
    // One extension for all: one refusal.
    const std::string sample = "NAME." + outExt;
    try {
      if (!IsContainerOutput(sample)) OutputFormatFor(sample, format);
    } catch (const UsageError& e) {
      // Relies on the message starting with the sample name: for flac, the 9 characters of
      // "NAME.flac" are cut and the option as the user typed it takes their place.
      throw UsageError("--out-ext " + outExt + std::string(e.what()).substr(sample.size()));
    }
  }
  std::vector<std::string> refused;
  // Collects the refusals instead of stopping at the first, so one run shows them together. With
  // 13 refused, 10 are named and the last line says "... and 3 more".
  for (const BatchItem& item : plan.items) {
    try {
      if (!IsContainerOutput(item.output)) OutputFormatFor(item.output, format);
    } catch (const UsageError& e) {
      refused.push_back(e.what());
    }
  }
  if (refused.empty()) return;
  std::string text = "outputs the tool cannot write (--out-ext chooses another format):";
  for (size_t i = 0; i < refused.size() && i < kNamedRefusals; ++i) text += "\n  " + refused[i];
  if (refused.size() > kNamedRefusals) {
    text += "\n  ... and " + std::to_string(refused.size() - kNamedRefusals) + " more";
  }
  throw UsageError(text);
}

void MakeOutputFolder(const std::string& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  // A folder that already exists is no error for create_directories; the second test makes sure
  // that a folder is what stands there.
  if (error || !IsDirectory(dir)) {
    throw RunError("cannot create the folder " + dir + ": " + error.message());
  }
  // Creating or renaming a file in a folder needs both write and search permission on it. Testing
  // now fails the batch once, before any leveling, instead of once per file.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    throw RunError("cannot write into the folder " + dir);
  }
}

// The length of a file leveled without measuring, from its header.
double HeaderSeconds(const std::string& path) {
  // The length serves only the progress line and the summary, so a header that cannot be read
  // gives 0 and does not turn a leveled file into a failed one.
  try {
    const SoundFileReader reader(path);
    return reader.Rate() > 0 ? static_cast<double>(reader.Frames()) / reader.Rate() : 0.0;
  } catch (const RunError&) {
    return 0.0;
  }
}

class BatchRun {
 public:
  // Keeps references to the command and the plan, so both must outlive the run. Progress is drawn
  // only when standard error is a terminal and --quiet is off.
  BatchRun(const LevelCommand& c, const BatchPlan& plan, int jobs, bool ioThreads)
      : c_(c),
        plan_(plan),
        jobs_(jobs),
        ioThreads_(ioThreads),
        console_(plan.items.size(), TotalBytes(plan), !c.quiet && isatty(STDERR_FILENO)),
        record_(c.batch.outDir) {
    tally_.total = plan.items.size();
    if (!c.batch.summaryPath.empty()) {
      summary_ = std::make_unique<SummaryWriter>(c.batch.summaryPath);
    }
  }

  int Run() {
    // Must live until the exit status is chosen: the handler is in place before the first worker
    // starts, and the earlier one returns when this goes out of scope.
    const StopOnInterrupt stop;
    RunPool(
        LargestFirst(plan_.items), jobs_, [this](size_t i) { One(plan_.items[i]); },
        [] { return StopOnInterrupt::Requested(); }, [this] { console_.Draw(); }, kTickSeconds);
    console_.Clear();
    const bool interrupted = StopOnInterrupt::Requested();
    std::fprintf(stderr, "tamborix: %s\n", BatchTallyLine(tally_, interrupted).c_str());
    if (summaryFailed_) {
      std::fprintf(stderr, "tamborix: the summary %s is incomplete\n",
                   c_.batch.summaryPath.c_str());
    }
    // An interruption outranks failures and missed targets, so scripts can tell that the batch did
    // not run its course.
    if (interrupted) return kExitInterrupted;
    const int status = tally_.failed > 0 || summaryFailed_ ? kExitSomeFailed : 0;
    // Delivery: a target missed under --strict.
    return missed_ ? WorstExit(status, kExitMissed) : status;
  }

 private:
  static double TotalBytes(const BatchPlan& plan) {
    double bytes = 0;
    for (const BatchItem& item : plan.items) bytes += static_cast<double>(item.bytes);
    return bytes;
  }

  // Runs on a pool thread, where an escaping exception would end the process. Errors while
  // leveling are therefore caught here and become a "failed" row, and the worker goes on to its
  // next file.
  void One(const BatchItem& item) {
    const double start = Now();
    SummaryRow row = EmptySummaryRow();
    row.input = item.input;
    row.output = item.output;
    double audioSeconds = 0;
    std::vector<StreamEntries> streams;
    bool delivered = false;
    bool measured = false;
    // Only an output a finished run recorded, unchanged since, is left.
    const bool there = c_.batch.skipExisting && OutputThere(item.output);
    if (there && record_.Finished(item.output)) {
      row.status = "skipped";
      row.reason = "output already there, as a finished run recorded it";
      Count(&BatchTally::skipped);
    } else {
      if (there) {
        console_.Note(item.output + " is there but no finished run recorded it as it is now; "
                      "leveled again");
      }
      try {
        const LevelJob job = JobFor(item);
        // The plot and output paths may contain subfolders carried over from a walked input
        // folder, so their parents are made per file.
        for (const std::string& path : job.plots) MakeParent(path);
        MakeParent(item.output);
        // The report is printed before the outputs are moved into place, as
        // a single file's run does it.
        const LevelOutcome outcome = LevelFile(job, [&](const LevelOutcome& done) {
          if (done.measured) console_.Report(job, done);
        });
        streams = outcome.streams;
        measured = outcome.measured;
        // A container's run counts its frames measured or not; a sound
        // file's length comes from its header when nothing was measured.
        audioSeconds = outcome.input.rate > 0
                           ? static_cast<double>(outcome.input.frames) / outcome.input.rate
                           : HeaderSeconds(item.output);
        // Without a measurement these cells keep the values EmptySummaryRow gave them, so the row
        // does not pass off unmeasured figures as results.
        if (outcome.measured) {
          row.inputIntegrated = outcome.input.loudness.integrated;
          row.outputIntegrated = outcome.output.loudness.integrated;
          row.inputRange = outcome.input.loudness.range;
          row.outputRange = outcome.output.loudness.range;
          row.inputTruePeak = outcome.input.loudness.truePeak;
          row.outputTruePeak = outcome.output.loudness.truePeak;
        }
        // A missed target changes only the exit status of the batch; the file is still counted as
        // done and its row says "ok".
        if (LevelExitStatus(outcome) != 0) missed_ = true;
        if (outcome.delivered) DeliveryCells(outcome.delivery, &row);
        delivered = outcome.delivered;
        for (const std::string& w : outcome.warnings) {
          row.reason += (row.reason.empty() ? "" : "; ") + w;
        }
        // Has a handler of its own because the output is already finished: a failed record costs
        // only a repeated leveling under --skip-existing, and must not reach the outer handler,
        // which would count the file as failed.
        try {
          record_.Add(item.output);
        } catch (const RunError& e) {
          console_.Note(std::string(e.what()) + "; --skip-existing will level it again");
        }
        row.status = "ok";
        row.durationSeconds = audioSeconds;
        Count(&BatchTally::done);
      } catch (const std::exception& e) {
        row.status = "failed";
        row.reason = e.what();
        console_.Failure(item.input, e.what());
        Count(&BatchTally::failed);
      }
    }
    // Taken after both branches, so skipped and failed rows carry their time too.
    row.secondsTaken = Now() - start;
    if (summary_) {
      try {
        for (const SummaryRow& r : StreamRows(row, streams, measured, delivered)) summary_->Write(r);
      } catch (const RunError& e) {
        // exchange returns the earlier value, so only the first worker to fail reports it, however
        // many fail at once. Later files still try to write their rows, and Run ends with a
        // nonzero status.
        if (!summaryFailed_.exchange(true)) console_.Failure(c_.batch.summaryPath, e.what());
      }
    }
    console_.Finished(audioSeconds, static_cast<double>(item.bytes));
  }

  // A row for each leveled stream of a container with several, else the
  // file's one row.
  static void DeliveryCells(const DeliveryOutcome& delivery, SummaryRow* row) {
    const Verdict& v = delivery.verdict;
    row->delivery = delivery.Met() ? "met" : "missed";
    // The loudness margin is filled only when there was a target and the loudness could be
    // measured; the true peak margin is copied regardless.
    if (v.hasTarget && v.measurable) row->loudnessMargin = v.loudness.margin;
    row->truePeakMargin = v.truePeak.margin;
  }

  // Each stream's row starts as a copy of the file's row, so paths, status, reason and time taken
  // repeat on each one. Stream number, length, loudness and delivery cells are then replaced where
  // the stream has its own. With no streams, as for a skipped file, the file's row is returned
  // alone.
  static std::vector<SummaryRow> StreamRows(const SummaryRow& row,
                                            const std::vector<StreamEntries>& streams,
                                            bool measured, bool delivered) {
    if (streams.empty()) return {row};
    std::vector<SummaryRow> rows;
    for (const StreamEntries& s : streams) {
      SummaryRow r = row;
      r.stream = s.input.stream;
      if (s.input.rate > 0) r.durationSeconds = static_cast<double>(s.input.frames) / s.input.rate;
      if (measured) LoudnessCells(s, &r);
      if (delivered) DeliveryCells(s.delivery, &r);
      rows.push_back(r);
    }
    return rows;
  }

  static void LoudnessCells(const StreamEntries& s, SummaryRow* r) {
    r->inputIntegrated = s.input.loudness.integrated;
    r->outputIntegrated = s.output.loudness.integrated;
    r->inputRange = s.input.loudness.range;
    r->outputRange = s.output.loudness.range;
    r->inputTruePeak = s.input.loudness.truePeak;
    r->outputTruePeak = s.output.loudness.truePeak;
  }

  // Starts from the settings of the command line and overrides what differs in a batch. The plot
  // suffix is added to the whole relative name, extension included: "a/b.flac" under "plots"
  // becomes "plots/a/b.flac.png", so b.wav and b.flac keep separate plots.
  LevelJob JobFor(const BatchItem& item) const {
    LevelJob job = LevelJobFor(c_, item.input, item.output);
    job.quiet = true;
    job.ioThreads = ioThreads_;
    if (!c_.batch.plotDir.empty()) {
      job.plots = {c_.batch.plotDir + "/" + item.relative + kPlotSuffix};
    }
    return job;
  }

  // Workers may need the same new folder at the same moment, so creation goes one at a time. A
  // bare file name has no parent and needs nothing.
  void MakeParent(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) return;
    const std::lock_guard<std::mutex> lock(folders_);
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
      throw RunError("cannot create the folder " + parent.string() + ": " + error.message());
    }
  }

  // The pointer to member picks the counter. One() calls this once per file, on whichever path it
  // ends, which keeps NotStarted() from going below zero.
  void Count(size_t BatchTally::*field) {
    const std::lock_guard<std::mutex> lock(tallyLock_);
    ++(tally_.*field);
  }

  const LevelCommand& c_;
  const BatchPlan& plan_;
  int jobs_;
  bool ioThreads_;
  BatchConsole console_;
  OutputRecord record_;
  std::unique_ptr<SummaryWriter> summary_;
  std::atomic<bool> summaryFailed_{false};
  std::atomic<bool> missed_{false};  // delivery: a target missed under --strict
  std::mutex folders_, tallyLock_;
  BatchTally tally_;
};

}  // namespace

// The order matters: the plan and the format check come before any folder is made, so a refused
// command leaves nothing behind on disk. The folders must exist before BatchRun is built and its
// workers start.
int LevelBatchMain(const LevelCommand& c) {
  const BatchPlan plan = PlanBatch({c.files, c.batch.outDir, c.batch.outExt});
  CheckOutputFormats(plan, c.batch.outExt, c.format);
  for (const std::string& repeated : plan.repeated) {
    std::fprintf(stderr, "tamborix: note: %s is already among the inputs; leveled once\n",
                 repeated.c_str());
  }
  MakeOutputFolder(c.batch.outDir);
  if (!c.batch.plotDir.empty()) MakeOutputFolder(c.batch.plotDir);
  // A job count of 0 stands for --jobs not given, since ParseJobs accepts nothing below 1.
  const int jobs = c.batch.jobs > 0 ? c.batch.jobs : UsableCores();
  // One core per job. With fewer files than jobs, the jobs left over give
  // each file a second core for reading and writing it on threads of their
  // own, when there are enough of them for every file.
  const size_t files = plan.items.size();
  // With 8 jobs, 4 files get the extra threads (4 * 2 = 8) but 5 do not (10 is more than 8):
  // either every file has them or none.
  const bool ioThreads =
      files < static_cast<size_t>(jobs) && files * 2 <= static_cast<size_t>(jobs);
  BatchRun run(c, plan, jobs, ioThreads);
  return run.Run();
}

}  // namespace tamborix
