// tamborix level INPUT... --out-dir DIR as a user meets it: a library of
// files made by sox with bad files among them, the tree mirrored, the
// summary read back by Python's csv and json modules, an interrupted batch
// resumed, the refusals, and the GNU parallel recipe of the manual.
#include <ebur128.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

// A batch in which some files failed and the rest were leveled ends with 4. The refusals below
// expect 2, and an output folder that cannot be made expects 1, so a script can tell the three
// apart.
constexpr int kExitSomeFailed = 4;
// 128 + 2, the number of SIGINT, as shells report it. The tool is expected to exit with this
// status by itself after one interrupt; after a second one it dies of the signal, which shows in
// RunResult::signal instead.
constexpr int kExitInterrupted = 130;

// Runs a shell command line (the tests' own, on their own temporary
// paths) through the harness; returns its exit status.
int Shell(const std::string& command) {
  // Starts at a value no test expects, so a status that was never filled in cannot pass for
  // success.
  int status = -1;
  // The namespace must be spelled out: inside this unnamed namespace the one-argument Shell hides
  // the harness's function of the same name.
  cli_test::Shell(command, ".", &status);
  return status;
}

// Single quotes keep the shell from splitting or expanding a path. The string itself must hold no
// single quote, since that would end the quoting early.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A sound file made by sox: `seconds` of `signal` (sox synth arguments).
void Sox(const std::string& path, int channels, int rate, double seconds,
         const std::string& signal) {
  // sox writes only into a folder that exists, so callers can name nested paths without making
  // them first.
  fs::create_directories(fs::path(path).parent_path());
  // The signal is left unquoted on purpose: the shell has to split it into separate sox arguments.
  // With 3.5 seconds and "pinknoise vol 0.05" the command ends in "synth 3.500000 pinknoise vol
  // 0.05".
  const std::string command = "sox -n -c " + std::to_string(channels) + " -r " +
                              std::to_string(rate) + " " + Quoted(path) + " synth " +
                              std::to_string(seconds) + " " + signal;
  // A fatal assertion leaves only this function. The calling test is marked as failed but runs on
  // without the file.
  ASSERT_EQ(Shell(command), 0) << command;
}

std::string Bytes(const std::string& path) { return ReadText(path); }

// Every regular file below `root` (relative paths), .part files included.
std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> names;
  // Tests poll this while the tool is still starting, so a folder that is not there yet counts as
  // empty; the iterator would throw on it.
  if (!fs::exists(root)) return names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The batch's record of the outputs it finished is not one of them.
    if (e.is_regular_file() && e.path().filename() != ".tamborix-outputs") {
      names.push_back(fs::relative(e.path(), root).string());
    }
  }
  // Directory iteration has no defined order. Sorting lets the result be compared with
  // kLibraryOutputs and other sorted lists directly.
  std::sort(names.begin(), names.end());
  return names;
}

// Measures the integrated loudness with libebur128 straight from the file, as a reference for the
// numbers the tool writes into its summary.
double Integrated(const std::string& path) {
  const Sound s = ReadSound(path);
  ebur128_state* st = ebur128_init(static_cast<unsigned>(s.channels),
                                   static_cast<unsigned long>(s.rate), EBUR128_MODE_I);
  // In the usual 5.1 order the channel at index 3 is the LFE, which the loudness measure leaves
  // out.
  if (s.channels == 6) ebur128_set_channel(st, 3, EBUR128_UNUSED);
  // The count is in frames, not samples: one second of 5.1 at 48 kHz is 48000 here, though the
  // buffer holds 288000 floats.
  ebur128_add_frames_float(st, s.samples.data(), static_cast<size_t>(s.Frames()));
  double v = 0;
  ebur128_loudness_global(st, &v);
  ebur128_destroy(&st);
  return v;
}

// The summary as Python's csv or json module reads it: one map per row.
std::vector<std::map<std::string, std::string>> ReadSummary(const std::string& path) {
  // Prints one line per row, with name=value fields parted by tabs. None becomes an empty string,
  // so a JSON null and an empty CSV field look the same to the tests. Values must hold no tab or
  // line break, or the parsing below would cut them.
  const std::string script = R"(
import csv, json, sys
path = sys.argv[1]
if path.endswith('.csv'):
    with open(path, newline='') as f:
        rows = list(csv.DictReader(f))
else:
    with open(path) as f:
        rows = [json.loads(line) for line in f]
for row in rows:
    print('\t'.join('%s=%s' % (k, '' if v is None else v) for k, v in row.items()))
)";
  // Both helper files sit beside the summary, as s.csv.rows and s.csv.py, and are removed again
  // before returning.
  const std::string out = path + ".rows", program = path + ".py";
  WriteText(program, script);
  // This is also the check of the format: json.loads raises on a malformed line, and Python then
  // ends with a status other than 0.
  EXPECT_EQ(Shell("/usr/bin/python3 " + Quoted(program) + " " + Quoted(path) + " > " + Quoted(out)),
            0);
  fs::remove(program);
  std::vector<std::map<std::string, std::string>> rows;
  std::istringstream lines(ReadText(out));
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      // Splits at the first equals sign, so one inside a value survives: "output=out/a=b.wav"
      // gives the key "output" and the value "out/a=b.wav".
      const size_t eq = field.find('=');
      row[field.substr(0, eq)] = field.substr(eq + 1);
    }
    rows.push_back(row);
  }
  fs::remove(out);
  return rows;
}

// A small library: stereo and 5.1, 44.1 and 48 kHz, WAV, FLAC and AIFF, in
// folders, with a folder named like a sound file and a text file.
void MakeLibrary(const TempDir& dir) {
  // Other tests count on exactly these five sound files: kLibraryOutputs, "5 of 7", "5/5 files"
  // and the six summary rows all change if one is added or removed.
  Sox(dir / "lib/talk.wav", 2, 48000, 3.5, "pinknoise vol 0.05");
  Sox(dir / "lib/show/ep1.flac", 2, 44100, 2.25, "sine 220 vol 0.3");
  Sox(dir / "lib/show/2024/ep2.aiff", 6, 48000, 2, "whitenoise vol 0.02");
  Sox(dir / "lib/music/surround.wav", 6, 44100, 1.5, "sine 440 vol 0.5");
  Sox(dir / "lib/music/mono.wav", 1, 48000, 1, "brownnoise vol 0.1");
  // Neither this folder nor the text file may be taken for an input, although the folder's name
  // ends like a sound file's.
  fs::create_directories(dir / "lib/folder.wav");
  WriteText(dir / "lib/notes.txt", "not sound");
}

// Kept in sorted order, because it is compared as a whole with what FilesBelow returns.
const std::vector<std::string> kLibraryOutputs = {
    "music/mono.wav", "music/surround.wav", "show/2024/ep2.aiff", "show/ep1.flac", "talk.wav"};

// Each output of a batch is the file a single-file run writes.
void ExpectSingleFileOutputs(const TempDir& dir, const std::string& out,
                             const std::vector<std::string>& extra = {}) {
  for (const std::string& name : kLibraryOutputs) {
    // The report is off here but on in the batch of the bad-files test, so equal bytes also show
    // that reporting leaves the written file unchanged.
    std::vector<std::string> args = {"level", "--no-report"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The output keeps the input's extension, so both runs write the same kind of file:
    // "show/ep1.flac" goes to "single.out.flac". It has to stay the last argument, since
    // args.back() names it below.
    args.insert(args.end(),
                {"lib/" + name, "single.out." + fs::path(name).extension().string().substr(1)});
    const RunResult r = RunTool(args, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both sound files into the log when
    // they differ.
    EXPECT_TRUE(Bytes(dir / (out + "/" + name)) == Bytes(dir / args.back())) << name;
    // Several names share an extension and so the same single.out file; removing it keeps one
    // round's result from standing in for the next.
    fs::remove(dir / args.back());
  }
}

// ------------------------------------------------------------ bad files

TEST(TamborixBatch, BadFilesAreNamedAndTheOthersLeveledAsSingleFileRunsLevelThem) {
  TempDir dir;
  MakeLibrary(dir);
  // A few bytes of a WAV header, and a link to nothing.
  WriteText(dir / "lib/show/cut.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
  // The link's target does not exist. It must still be counted and reported as a failed input
  // rather than silently passed over.
  fs::create_symlink(dir / "lib/gone-away.wav", dir / "lib/show/link.wav");
  const RunResult r =
      RunTool({"level", "lib", "--out-dir", "out", "--summary", "s.csv"}, dir.Path());
  EXPECT_EQ(r.status, kExitSomeFailed) << r.err;
  EXPECT_NE(r.err.find("failed: lib/show/cut.wav"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed: lib/show/link.wav"), std::string::npos) << r.err;
  // Five sounds plus cut.wav and link.wav make seven. The folder named folder.wav and notes.txt
  // are not in the count.
  EXPECT_NE(r.err.find("5 of 7 files leveled, 2 failed"), std::string::npos) << r.err;
  // The same list as for a library without bad files: a failed input leaves neither an output nor
  // a temporary file behind.
  EXPECT_EQ(FilesBelow(dir / "out"), kLibraryOutputs);
  ExpectSingleFileOutputs(dir, "out");
  // The reports of the five files, on stdout.
  size_t reports = 0;
  // Counts the reports by their output line, searching on from one character past the last match.
  for (size_t at = r.out.find("output  out/"); at != std::string::npos;
       at = r.out.find("output  out/", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 5u) << r.out;
}

// --------------------------------------------------------- summary rows

TEST(TamborixBatch, SummaryRowsParseAsCsvAndJsonLinesAndAgreeWithTheFiles) {
  TempDir dir;
  MakeLibrary(dir);
  // The length is given because the header holds zero bytes: 4 for RIFF, 4 for the size and 8 for
  // "WAVEfmt " make 16. Without it the string would end after five characters.
  WriteText(dir / "lib/cut.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
  for (const char* summary : {"s.csv", "s.jsonl"}) {
    SCOPED_TRACE(summary);
    // Both passes write to the same folder, so the first one's files must go. The summaries have
    // different names and do not mix.
    fs::remove_all(dir / "out");
    const RunResult r = RunTool({"level", "--jobs", "3", "lib", "--out-dir", "out", "--out-ext",
                                 "flac", "--summary", summary},
                                dir.Path());
    ASSERT_EQ(r.status, kExitSomeFailed) << r.err;
    const auto rows = ReadSummary(dir / summary);
    // Five leveled files and cut.wav, which gets a row although it has no output.
    ASSERT_EQ(rows.size(), 6u);
    size_t ok = 0;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.at("input"));
      // With three jobs the order in which rows are written is not fixed, so a row is recognised
      // by its input and not by its position.
      if (row.at("input") == "lib/cut.wav") {
        EXPECT_EQ(row.at("status"), "failed");
        EXPECT_NE(row.at("reason").find("cut.wav"), std::string::npos);
        EXPECT_EQ(row.at("output_lufs"), "");
        continue;
      }
      ++ok;
      EXPECT_EQ(row.at("status"), "ok");
      const std::string output = row.at("output");
      // All outputs become FLAC, whatever the input was; the path comes from the row, so the
      // summary must name the file actually written.
      EXPECT_EQ(fs::path(output).extension(), ".flac");
      ASSERT_TRUE(Exists(dir / output));
      const Sound in = ReadSound(dir / row.at("input"));
      // The summary carries three decimals, so rounding alone may be off by half of 0.001.
      EXPECT_NEAR(std::stod(row.at("duration_s")), static_cast<double>(in.Frames()) / in.rate,
                  5e-4);
      // Wider than the rounding error of 0.0005, which leaves a little room for differences
      // between the two measurements.
      EXPECT_NEAR(std::stod(row.at("input_lufs")), Integrated(dir / row.at("input")), 1e-3);
      EXPECT_NEAR(std::stod(row.at("output_lufs")), Integrated(dir / output), 1e-3);
      EXPECT_FALSE(row.at("input_true_peak_dbtp").empty());
      EXPECT_GE(std::stod(row.at("seconds_taken")), 0.0);
    }
    EXPECT_EQ(ok, 5u);
  }
  // Under --no-report the loudness columns stay empty.
  fs::remove_all(dir / "out");
  ASSERT_EQ(
      RunTool({"level", "--no-report", "lib/talk.wav", "--out-dir", "out", "--summary", "n.jsonl"},
              dir.Path())
          .status,
      0);
  const auto rows = ReadSummary(dir / "n.jsonl");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("input_lufs"), "");
  EXPECT_EQ(rows[0].at("output_true_peak_dbtp"), "");
  // The duration needs no loudness measurement, so it is filled in even without a report.
  EXPECT_NEAR(std::stod(rows[0].at("duration_s")), 3.5, 5e-4);
}

// ---------------------------------------------------------------- jobs

TEST(TamborixBatch, OneJobAndEightGiveTheSameBytesAndMirrorTheTree) {
  TempDir dir;
  MakeLibrary(dir);
  for (const char* jobs : {"1", "8"}) {
    // A second apart: nothing of the time of writing goes into a file.
    if (jobs[0] == '8') std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const RunResult r = RunTool(
        {"level", "--no-report", "--jobs", jobs, "lib", "--out-dir", std::string("out") + jobs},
        dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FilesBelow(dir / (std::string("out") + jobs)), kLibraryOutputs);
  }
  for (const std::string& name : kLibraryOutputs) {
    EXPECT_TRUE(Bytes(dir / ("out1/" + name)) == Bytes(dir / ("out8/" + name))) << name;
  }
  // Checking one of the two folders is enough, as the loop above has shown them to be equal.
  ExpectSingleFileOutputs(dir, "out8");
}

// ------------------------------------------------- interrupted, resumed

struct Stamp {
  // The inode number changes when a new file is renamed over the old one, and the time changes
  // when it is rewritten in place. Together they show either way of touching a finished output.
  ino_t inode;
  struct timespec modified;
};

Stamp StampOf(const std::string& path) {
  // The word struct is needed, because the function stat hides the type of the same name.
  struct stat s {};
  EXPECT_EQ(stat(path.c_str(), &s), 0) << path;
  return {s.st_ino, s.st_mtim};
}

TEST(TamborixBatch, AnInterruptedBatchResumedWithSkipExistingFinishesTheRestAndTouchesNothingDone) {
  TempDir dir;
  // Many short files, so that the interrupt falls between the first finished ones and the last.
  constexpr int kFiles = 40;
  Sox(dir / "lib/000.wav", 2, 48000, 6, "pinknoise vol 0.05");
  for (int i = 1; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lib/%03d.wav", i);
    fs::copy_file(dir / "lib/000.wav", dir / name);
  }
  const pid_t pid =
      Start({"level", "--jobs", "2", "lib", "--out-dir", "out", "--summary", "s.csv"}, dir.Path());
  // Interrupt once the first files are done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Counts line breaks in the summary, its header among them. Waiting for 3 therefore means the
  // header and two finished files, which is why at least two outputs are demanded further down.
  const auto rows = [&] {
    const std::string text = ReadText(dir / "s.csv");
    return std::count(text.begin(), text.end(), '\n');
  };
  // The deadline only keeps a stuck run from hanging the test. If it passes, the signal is sent
  // all the same and the checks below decide.
  while (std::chrono::steady_clock::now() < deadline && rows() < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGINT);
  const RunResult first = Wait(pid, dir.Path());
  EXPECT_EQ(first.status, kExitInterrupted) << first.err;
  EXPECT_NE(first.err.find("interrupted: "), std::string::npos) << first.err;
  const std::vector<std::string> done = FilesBelow(dir / "out");
  ASSERT_GE(done.size(), 2u);
  // If all 40 files were done there would be nothing left to resume, and the rest of the test
  // would prove nothing.
  ASSERT_LT(done.size(), static_cast<size_t>(kFiles)) << "the batch ended before the signal";
  // The files under way when the signal comes may still finish, so the number is taken from the
  // folder and not from the rows seen before the signal.
  EXPECT_NE(first.err.find(std::to_string(done.size()) + " of 40 files leveled"), std::string::npos)
      << first.err;
  // Every file there is complete (no temporary file is left).
  for (const std::string& name : done) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    // Six seconds at 48 kHz are 288000 frames; an output cut short by the interrupt would have
    // fewer.
    EXPECT_EQ(ReadSound(dir / ("out/" + name)).Frames(), 6 * 48000) << name;
  }
  std::map<std::string, Stamp> before;
  for (const std::string& name : done) before[name] = StampOf(dir / ("out/" + name));
  // Lets the clock move on, so that a file rewritten by the second run would get a visibly later
  // time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const RunResult second = RunTool(
      {"level", "--jobs", "2", "--skip-existing", "lib", "--out-dir", "out", "--summary", "s.csv"},
      dir.Path());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(FilesBelow(dir / "out").size(), static_cast<size_t>(kFiles));
  for (const auto& [name, stamp] : before) {
    const Stamp now = StampOf(dir / ("out/" + name));
    EXPECT_EQ(now.inode, stamp.inode) << name;
    EXPECT_EQ(now.modified.tv_sec, stamp.modified.tv_sec) << name;
    EXPECT_EQ(now.modified.tv_nsec, stamp.modified.tv_nsec) << name;
  }
  // Every input is a copy of 000.wav, so all outputs must be identical, whichever run or job wrote
  // them.
  const std::string reference = Bytes(dir / ("out/" + done[0]));
  for (const std::string& name : FilesBelow(dir / "out")) {
    EXPECT_TRUE(Bytes(dir / ("out/" + name)) == reference) << name;
  }
  // The summary holds both runs: the skipped rows of the second are the
  // files the first had done.
  size_t skipped = 0, ok = 0;
  for (const auto& row : ReadSummary(dir / "s.csv")) {
    skipped += row.at("status") == "skipped";
    ok += row.at("status") == "ok";
  }
  EXPECT_EQ(skipped, done.size());
  // If the first run finished 5 files, it wrote 5 "ok" rows and the second adds 35 "ok" and 5
  // "skipped": 40 files are "ok" once over both runs.
  EXPECT_EQ(ok, static_cast<size_t>(kFiles));
}

// More files under way than the single-file tool ever has pending.
TEST(TamborixBatch, ASecondInterruptStopsAtOnceAndLeavesNoPartialFile) {
  TempDir dir;
  constexpr int kJobs = 6;
  // Two minutes of sound per file, so that no job is done before the second signal arrives.
  Sox(dir / "lib/long0.wav", 2, 48000, 120, "pinknoise vol 0.05");
  for (int i = 1; i < kJobs; ++i) {
    fs::copy_file(dir / "lib/long0.wav", dir / ("lib/long" + std::to_string(i) + ".wav"));
  }
  // As many jobs as files, so that all six outputs are pending at the same moment.
  const pid_t pid =
      Start({"level", "--jobs", std::to_string(kJobs), "lib", "--out-dir", "out"}, dir.Path());
  // Once every pending output exists, interrupt twice.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // FilesBelow lists .part files too, so this counts outputs that have been begun but not
  // finished.
  while (std::chrono::steady_clock::now() < deadline &&
         FilesBelow(dir / "out").size() < static_cast<size_t>(kJobs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGINT);
  // Standard signals do not queue: two sent back to back could merge into one. The pause lets the
  // first be handled before the second is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGINT);
  const RunResult r = Wait(pid, dir.Path());
  // Here the process must be ended by the signal itself, unlike the exit status 130 after a single
  // interrupt.
  ASSERT_EQ(r.signal, SIGINT) << "the files were done before the second interrupt: " << r.err;
  EXPECT_EQ(FilesBelow(dir / "out"), std::vector<std::string>{});
}

// ------------------------------------------------------------ refusals

TEST(TamborixBatch, WhatCannotWorkIsRefusedBeforeAnythingStarts) {
  TempDir dir;
  Sox(dir / "a/x.wav", 2, 48000, 0.5, "sine 300");
  Sox(dir / "b/x.wav", 2, 48000, 0.5, "sine 300");
  Sox(dir / "c/y.wav", 2, 48000, 0.5, "sine 300");
  Sox(dir / "c/y.flac", 2, 48000, 0.5, "sine 300");
  // The arguments that follow "level", and the pieces of text the error message has to contain.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> named;
  };
  // In the first two cases different inputs would land on one output: two x.wav from two folders,
  // and y.wav and y.flac once both are renamed to y.flac.
  const Case cases[] = {
      {{"a", "b", "--out-dir", "out"}, {"a/x.wav", "b/x.wav", "out/x.wav"}},
      {{"c", "--out-ext", "flac", "--out-dir", "out"}, {"c/y.wav", "c/y.flac", "out/y.flac"}},
      {{"a/x.wav", "-", "--out-dir", "out"}, {"'-'"}},
      {{"a", "--plot", "p.png", "--out-dir", "out"}, {"--plot-dir"}},
      {{"a", "--jobs", "0", "--out-dir", "out"}, {"--jobs 0"}},
      {{"a", "--summary", "s.txt", "--out-dir", "out"}, {".jsonl"}},
      {{"a", "--format", "float", "--out-ext", "flac", "--out-dir", "out"},
       {"--out-ext flac", "float"}},
      {{"a", "--out-ext", "txt", "--out-dir", "out"}, {"--out-ext txt"}},
      {{"a/x.wav", "out.wav", "--jobs", "2"}, {"--out-dir"}},
      {{"--out-dir", "out"}, {"INPUT"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"level"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunTool(args, dir.Path());
    // Reads two arguments, so each case in the table needs at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(r.status, 2) << r.err;
    for (const std::string& name : c.named) EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    // Not even the folder may have been made. Nothing is cleaned up between cases, so an output
    // left by one would fail the later ones as well.
    EXPECT_FALSE(Exists(dir / "out"));
    EXPECT_FALSE(Exists(dir / "out.wav"));
  }
  // An output folder that cannot be made: nothing starts, exit 1.
  WriteText(dir / "file", "");
  // "file" is a regular file, so no folder can be made below it, not even by root. This is a
  // failure at run time and not a usage error, hence 1 and not 2.
  const RunResult r = RunTool({"level", "a", "--out-dir", "file/out"}, dir.Path());
  EXPECT_EQ(r.status, 1) << r.err;
}

TEST(TamborixBatch, TheSameFileTwiceIsLeveledOnceAndTheOutputFolderInsideAnInputIsNotWalked) {
  TempDir dir;
  Sox(dir / "lib/x.wav", 2, 48000, 0.5, "sine 300");
  // Puts a sound file at lib/leveled/x.wav, inside the folder that the second run walks.
  ASSERT_EQ(RunTool({"level", "--no-report", "lib", "--out-dir", "lib/leveled"}, dir.Path()).status,
            0);
  // The same file is reached three times: through the folder, by its name, and with a leading
  // "./".
  const RunResult r = RunTool({"level", "--no-report", "lib", "lib/x.wav", "./lib/x.wav",
                               "--out-dir", "lib/leveled", "--summary", "s.jsonl"},
                              dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 of 1 files leveled"), std::string::npos) << r.err;
  EXPECT_EQ(ReadSummary(dir / "s.jsonl").size(), 1u);
  // Had the output folder been walked, leveled/x.wav would have become an input of its own. The
  // parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(FilesBelow(dir / "lib"), (std::vector<std::string>{"leveled/x.wav", "x.wav"}));
}

TEST(TamborixBatch, PlotDirHoldsOnePlotPerFile) {
  TempDir dir;
  MakeLibrary(dir);
  const RunResult r = RunTool(
      {"level", "--no-report", "lib", "--out-dir", "out", "--plot-dir", "plots"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected;
  // A plot keeps the sound file's whole name, as in show/ep1.flac.png, so files that differ only
  // in extension get separate plots.
  for (const std::string& name : kLibraryOutputs) expected.push_back(name + ".png");
  EXPECT_EQ(FilesBelow(dir / "plots"), expected);
  // A PNG file starts with one byte outside ASCII, followed by these three letters.
  EXPECT_EQ(ReadText(dir / "plots/talk.wav.png").substr(1, 3), "PNG");
}

// ------------------------------------------------------------- console

TEST(TamborixBatch, ProgressShowsOnATerminalOnly) {
  TempDir dir;
  MakeLibrary(dir);
  const RunResult terminal =
      RunToolOnTerminal({"level", "--jobs", "1", "lib", "--out-dir", "out"}, dir.Path());
  const std::string& seen = terminal.out;
  EXPECT_EQ(terminal.status, 0);
  // The library lasts 3.5 + 2.25 + 2 + 1.5 + 1 = 10.25 seconds, about 0.003 hours, which shows as
  // 0.00.
  EXPECT_NE(seen.find("5/5 files, 0.00 h of audio"), std::string::npos) << seen;
  EXPECT_NE(seen.find("h/min"), std::string::npos) << seen;
  // Not a terminal: the tally alone.
  fs::remove_all(dir / "out");
  const RunResult r = RunTool({"level", "--no-report", "lib", "--out-dir", "out"}, dir.Path());
  // Compared as a whole, so a stray progress line or control character would fail here.
  EXPECT_EQ(r.err, "tamborix: 5 of 5 files leveled\n");
}

// ------------------------------------------------------------- measure

TEST(TamborixBatch, MeasureWithJobsReportsAsOneJobDoesInTheGivenOrder) {
  TempDir dir;
  MakeLibrary(dir);
  WriteText(dir / "lib/cut.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
  std::vector<std::string> files;
  for (const std::string& name : kLibraryOutputs) files.push_back("lib/" + name);
  // Placed third of six, so that the order is checked on both sides of a file that fails.
  files.insert(files.begin() + 2, "lib/cut.wav");
  for (const char* report : {"text", "json"}) {
    std::vector<std::string> one = {"measure", "--report", report, "--jobs", "1"};
    one.insert(one.end(), files.begin(), files.end());
    std::vector<std::string> many = one;
    // Index 4 is the value after --jobs; an argument added before it in the list above would shift
    // it.
    many[4] = "4";
    const RunResult a = RunTool(one, dir.Path());
    const RunResult b = RunTool(many, dir.Path());
    // measure ends with 1 when a file cannot be read, whereas a level batch ends with 4.
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(b.err.find("lib/cut.wav"), std::string::npos) << b.err;
    EXPECT_LT(b.out.find("lib/music/mono.wav"), b.out.find("lib/talk.wav"));
  }
}

// ------------------------------------------------------- GNU parallel

// The recipe of the manual, on this machine's own slots: one file per job,
// the tree mirrored through {//}, a summary per job slot; run twice, the
// second time with nothing left to do.
TEST(TamborixBatch, TheGnuParallelRecipeWritesWhatOneLocalBatchWrites) {
  if (Shell("command -v parallel > /dev/null") != 0) {
    GTEST_SKIP() << "GNU parallel is not installed";
  }
  TempDir dir;
  MakeLibrary(dir);
  const RunResult local =
      RunTool({"level", "--no-report", "lib", "--out-dir", "local"}, dir.Path());
  ASSERT_EQ(local.status, 0) << local.err;
  // The recipe calls tamborix by its bare name, so the folder of the tested binary goes first in
  // PATH.
  const std::string bin = fs::path(TAMBORIX_BINARY).parent_path().string();
  // "3/:" gives the local machine three slots, {%} is the slot's number and {//} the input's
  // folder. With one summary per slot, no two running jobs write to the same file. For
  // ./show/ep1.flac the output folder becomes ../split/./show.
  const std::string recipe =
      "cd lib && find . -type f \\( -name '*.wav' -o -name '*.flac' -o -name '*.aiff' \\) -print0 "
      "| "
      "parallel --will-cite -0 -S 3/: --workdir . "
      "tamborix level --no-report --jobs 1 --skip-existing "
      "--summary ../split/summary-{%}.jsonl {} --out-dir ../split/{//}";
  WriteText(dir / "recipe.sh", recipe + "\n");
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(
        Shell("cd " + Quoted(dir.Path()) + " && PATH=" + Quoted(bin) + ":$PATH bash recipe.sh"), 0);
  }
  std::vector<std::string> split;
  for (const std::string& name : FilesBelow(dir / "split")) {
    // The summaries lie in the same folder as the outputs and are left out of the comparison.
    if (fs::path(name).extension() != ".jsonl") split.push_back(name);
  }
  EXPECT_EQ(split, kLibraryOutputs);
  for (const std::string& name : kLibraryOutputs) {
    EXPECT_TRUE(Bytes(dir / ("split/" + name)) == Bytes(dir / ("local/" + name))) << name;
  }
  size_t ok = 0, skipped = 0;
  for (const std::string& name : FilesBelow(dir / "split")) {
    if (fs::path(name).extension() != ".jsonl") continue;
    for (const auto& row : ReadSummary(dir / ("split/" + name))) {
      ok += row.at("status") == "ok";
      skipped += row.at("status") == "skipped";
    }
  }
  // Which slot took which file is not fixed, so the rows are added up over all summaries: five
  // "ok" from the first run, five "skipped" from the second.
  EXPECT_EQ(ok, kLibraryOutputs.size());
  EXPECT_EQ(skipped, kLibraryOutputs.size());
}

}  // namespace
}  // namespace cli_test
