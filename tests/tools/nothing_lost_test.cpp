// Nothing lost: full disks and file size limits, an encoder that cannot
// take what it is given, outputs committed together, summaries and the
// record --skip-existing trusts, inputs that are pipes or FIFOs or standard
// input, outputs that are FIFOs or another's files, and signals the parent
// ignores. Files are made by sox and ffmpeg, read back by libsndfile.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace {

using namespace cli_test;

void Make(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Frames a reader gets from the file, decoding to its end (a header's
// length is not trusted); -1 when it cannot be opened.
int64_t DecodedFrames(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  std::vector<float> buffer(4096 * static_cast<size_t>(info.channels));
  int64_t total = 0;
  for (sf_count_t got; (got = sf_readf_float(f, buffer.data(), 4096)) > 0;) total += got;
  sf_close(f);
  return total;
}

// Pink noise by sox: 16-bit PCM unless told.
void Sox(const std::string& path, int channels, int rate, double seconds,
         const std::string& bits = "-b 16") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  Make("sox -n " + bits + " -c " + std::to_string(channels) + " -r " + std::to_string(rate) +
        " '" + path + "' synth " + std::to_string(seconds) + " pinknoise vol 0.1");
}

// A small tmpfs mounted for the test (root only, as CI runs): a disk that
// fills. Mounted() is false where the test may not mount one.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& at, long long bytes) : path_(at) {
    mkdir(at.c_str(), 0755);
    mounted_ = geteuid() == 0 &&
               std::system(("mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs '" + at +
                            "' 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount '" + path_ + "'").c_str());
  }
  bool Mounted() const { return mounted_; }
  // Fills the disk until `left` bytes are free.
  void LeaveFree(long long left) {
    std::remove((path_ + "/filler").c_str());
    struct statvfs v {};
    ASSERT_EQ(statvfs(path_.c_str(), &v), 0);
    const long long free = static_cast<long long>(v.f_bavail) * v.f_frsize;
    ASSERT_GE(free, left);
    const std::string block(free - left, 'x');
    WriteText(path_ + "/filler", block);
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

const char kPrevious[] = "previous contents";

// --------------------------------------------------- full disk, size limit

// 60 s of 16-bit stereo into a lossy and a lossless output where it does
// not fit: on a disk that fills and under a file size limit, the run fails
// in the user's words and the previous output stays.
TEST(NothingLost, AFullDiskOrFileSizeLimitFailsTheRunAndKeepsThePreviousOutput) {
  TempDir dir;
  Sox(dir / "in.wav", 2, 48000, 60);
  SmallDisk disk(dir / "disk", 512 * 1024);
  struct Where {
    const char* what;
    std::string folder;
    RunOptions limits;
    const char* says;
  };
  std::vector<Where> places;
  RunOptions limit;
  limit.fileSizeBytes = 512 * 1024;
  places.push_back({"file size limit", dir.Path(), limit, "file size allowed"});
  if (disk.Mounted()) places.push_back({"full disk", dir / "disk", {}, "the disk is full"});
  for (const Where& w : places) {
    for (const char* type : {"mp3", "flac", "ogg", "wav"}) {
      SCOPED_TRACE(std::string(w.what) + " " + type);
      const std::string out = w.folder + "/o." + type;
      WriteText(out, kPrevious);
      const RunResult r = RunTool({"level", "--no-report", dir / "in.wav", out}, dir.Path(), w.limits);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(w.says), std::string::npos) << r.err;
      EXPECT_EQ(ReadText(out), kPrevious);
    }
    // Delivery does not call a broken file met.
    const std::string out = w.folder + "/o.mp3";
    const RunResult r = RunTool({"level", "--preset", "podcast", dir / "in.wav", out}, dir.Path(),
                                w.limits);
    EXPECT_EQ(r.status, 1) << w.what << r.out << r.err;
    EXPECT_EQ(ReadText(out), kPrevious);
  }
}

// A FLAC with ordinary cover art (600 kB) into FLAC and MP3, with the room
// running out at every stage of the writing, the tags' included: each run
// either fails, keeping the previous output, or writes a whole file.
TEST(NothingLost, AFileLimitWhileTheTagsAreWrittenNeverGivesABrokenOutput) {
  TempDir dir;
  Sox(dir / "in.wav", 2, 48000, 3);
  Make("ffmpeg -f lavfi -i 'nullsrc=s=460x460,geq=random(1)*255:random(2)*255:random(3)*255' "
        "-frames:v 1 '" + (dir / "cover.png") + "'");
  ASSERT_GT(ReadText(dir / "cover.png").size(), 500000u);
  Make("ffmpeg -i '" + (dir / "in.wav") + "' -i '" + (dir / "cover.png") +
        "' -map 0:a -map 1:v -c:v copy -disposition:v attached_pic -metadata title=Whole "
        "-c:a flac '" + (dir / "in.flac") + "'");
  const int64_t frames = 3 * 48000;
  for (const char* type : {"flac", "mp3"}) {
    SCOPED_TRACE(type);
    const std::string out = dir / (std::string("o.") + type);
    RunResult r = RunTool({"level", "--no-report", "in.flac", out}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const long long whole = static_cast<long long>(ReadText(out).size());
    ASSERT_GT(whole, 500000);
    int failed = 0;
    for (long long limit = whole - 600000; limit < whole + 4096; limit += 50000) {
      if (limit <= 0) continue;
      SCOPED_TRACE(limit);
      WriteText(out, kPrevious);
      RunOptions limits;
      limits.fileSizeBytes = limit;
      r = RunTool({"level", "--no-report", "in.flac", out}, dir.Path(), limits);
      if (r.status == 0) {
        EXPECT_EQ(DecodedFrames(out), frames);
        EXPECT_EQ(static_cast<long long>(ReadText(out).size()), whole);
      } else {
        ++failed;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(ReadText(out), kPrevious);
      }
    }
    EXPECT_GE(failed, 8);
  }
}

// In a batch the file that did not fit is a failed row, and a run again
// with --skip-existing levels it.
TEST(NothingLost, ABatchOnAFullDiskRecordsTheFailureAndSkipExistingRedoesIt) {
  TempDir dir;
  Sox(dir / "lib/a.wav", 2, 48000, 30);
  RunOptions limit;
  limit.fileSizeBytes = 256 * 1024;
  RunResult r = RunTool({"level", "--no-report", "lib", "--out-dir", "out", "--out-ext", "mp3",
                         "--summary", "s.csv"}, dir.Path(), limit);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(ReadText(dir / "s.csv").find(",failed,"), std::string::npos) << ReadText(dir / "s.csv");
  EXPECT_FALSE(Exists(dir / "out/a.mp3"));
  r = RunTool({"level", "--no-report", "--skip-existing", "lib", "--out-dir", "out", "--out-ext",
               "mp3", "--summary", "s.csv"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(DecodedFrames(dir / "out/a.mp3"), 30 * 48000);
}

// ------------------------------------------------------------- the encoder

// A float WAV holding 24-bit integer values (samples near 8e6): LAME's
// assertions stopped the whole process. The encoder is handed what it
// takes, with a warning, and the other files of a batch are leveled.
TEST(NothingLost, HugeFloatSamplesReachNoEncoderAndTakeNoOtherFileDown) {
  TempDir dir;
  Sox(dir / "lib/b-good.wav", 2, 48000, 2);
  Sound huge = Noise(2, 48000, 3 * 48000, 8388607.0f);
  WriteSound(dir / "lib/a-huge.wav", huge);
  for (const char* type : {"mp3", "ogg", "opus"}) {
    SCOPED_TRACE(type);
    const std::string out = std::string("huge.") + type;
    const RunResult r = RunTool({"level", "--no-report", "lib/a-huge.wav", out}, dir.Path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(DecodedFrames(dir / out), 0);
    if (std::string(type) == "mp3") {
      EXPECT_NE(r.err.find("clipped there before the encoder"), std::string::npos) << r.err;
    }
  }
  const RunResult r = RunTool({"level", "--no-report", "--jobs", "2", "lib", "--out-dir", "out",
                               "--out-ext", "mp3", "--summary", "s.jsonl"}, dir.Path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(DecodedFrames(dir / "out/b-good.mp3"), 2 * 48000);
  const std::string summary = ReadText(dir / "s.jsonl");
  size_t ok = 0;
  for (size_t at = 0; (at = summary.find("\"status\": \"ok\"", at)) != std::string::npos; ++at) ++ok;
  EXPECT_EQ(ok, 2u) << summary;
}

// ------------------------------------------------- all outputs or none

// The plot's name becomes a folder while the input (a FIFO) is read: the
// run fails and OUTPUT is not replaced, through libsndfile (WAV) and
// through FFmpeg's libraries (Matroska).
TEST(NothingLost, OutputsAreCommittedTogetherOrNotAtAll) {
  for (const std::string type : {"wav", "mka"}) {
    SCOPED_TRACE(type);
    TempDir dir;
    Sox(dir / "src.wav", 2, 48000, 4, "-e floating-point -b 32");
    if (type == "mka") {
      ASSERT_EQ(Shell("ffmpeg -v error -i src.wav -c:a flac src.mka && rm src.wav && echo made",
                      dir.Path()),
                "made\n");
    }
    const std::string in = "in." + type, out = "out." + type, src = "src." + type;
    const std::string bytes = ReadText(dir / src);
    ASSERT_EQ(mkfifo((dir / in).c_str(), 0600), 0);
    WriteText(dir / out, kPrevious);
    const pid_t pid = Start({"level", "--plot", "p.png", in, out}, dir.Path());
    const int fd = open((dir / in).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const size_t half = bytes.size() / 2;
    ASSERT_EQ(write(fd, bytes.data(), half), static_cast<ssize_t>(half));
    ASSERT_EQ(mkdir((dir / "p.png").c_str(), 0755), 0);
    WriteText(dir / "p.png/inside", "a folder that is in the way");
    ASSERT_EQ(write(fd, bytes.data() + half, bytes.size() - half),
              static_cast<ssize_t>(bytes.size() - half));
    close(fd);
    const RunResult r = Wait(pid, dir.Path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("p.png"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadText(dir / out) == kPrevious) << out << " was replaced";
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{in, out, "p.png", src}));
  }
}

// --------------------------------------------------------------- summaries

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// A torn last row (a run stopped while writing it) is removed before the
// next run appends; a row that does not fit under the file size limit is
// taken back whole.
TEST(NothingLost, SummariesHoldWholeRowsOnly) {
  TempDir dir;
  Sox(dir / "lib/a.wav", 2, 48000, 0.5);
  const std::string header =
      "input,output,status,reason,duration_s,input_lufs,output_lufs,input_lra_lu,"
      "output_lra_lu,input_true_peak_dbtp,output_true_peak_dbtp,seconds_taken,stream,delivery,"
      "target_margin_lu,true_peak_margin_db\r\n";
  const std::string row = "lib/x.wav,out/x.wav,ok,,0.500,,,,,,,0.010\r\n";
  for (const char* torn : {"lib/gone.wav,out/go", "\"lib/quoted\r\nname.wav\",out/q"}) {
    SCOPED_TRACE(torn);
    WriteText(dir / "s.csv", header + row + torn);
    const RunResult r = RunTool({"level", "--no-report", "lib", "--out-dir", "out", "--summary",
                                 "s.csv"}, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("torn row"), std::string::npos) << r.err;
    const std::string text = ReadText(dir / "s.csv");
    EXPECT_EQ(text.rfind(header + row + "lib/a.wav,out/a.wav,ok,", 0), 0u) << text;
    EXPECT_EQ(CountOf(text, "\r\n"), 3) << text;
  }
  WriteText(dir / "s.jsonl", "{\"input\": \"lib/x.wav\"}\n{\"input\": \"lib/go");
  RunResult r = RunTool({"level", "--no-report", "lib", "--out-dir", "out", "--summary", "s.jsonl"},
                        dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(dir / "s.jsonl").rfind("{\"input\": \"lib/x.wav\"}\n{\"input\": \"lib/a.wav\"", 0),
            0u) << ReadText(dir / "s.jsonl");

  // Room for a few bytes of the next row only (the outputs, far smaller
  // than the summary, fit).
  std::string before = header;
  while (before.size() < 200000) before += row;
  WriteText(dir / "s.csv", before);
  RunOptions limit;
  limit.fileSizeBytes = static_cast<long long>(before.size()) + 20;
  std::remove((dir / "out/a.wav").c_str());
  r = RunTool({"level", "--no-report", "--out-ext", "flac", "lib", "--out-dir", "out", "--summary",
               "s.csv"}, dir.Path(), limit);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("the summary s.csv is incomplete"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir / "s.csv"), before);
}

// ------------------------------------------------------- --skip-existing

// Only outputs a finished run recorded, unchanged since, are skipped; a
// broken file, another program's file and one changed since are leveled
// again, each named.
TEST(NothingLost, SkipExistingTrustsOnlyWhatAFinishedRunRecorded) {
  TempDir dir;
  for (const char* name : {"a", "b", "c", "d"}) Sox(dir / ("lib/" + std::string(name) + ".wav"), 2, 48000, 1);
  RunResult r = RunTool({"level", "--no-report", "lib/a.wav", "lib/b.wav", "--out-dir", "out"},
                        dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string a = ReadText(dir / "out/a.wav");
  // b changed since; c cut short by hand (a run before the mend); d another's.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteText(dir / "out/b.wav", ReadText(dir / "out/b.wav"));
  const std::string whole = ReadText(dir / "out/a.wav");
  WriteText(dir / "out/c.wav", whole.substr(0, whole.size() / 2));
  WriteText(dir / "out/d.wav", "not a sound file");
  r = RunTool({"level", "--no-report", "--skip-existing", "lib", "--out-dir", "out", "--summary",
               "s.csv"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(dir / "out/a.wav"), a);
  for (const char* name : {"b", "c", "d"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DecodedFrames(dir / ("out/" + std::string(name) + ".wav")), 48000);
    EXPECT_NE(r.err.find("out/" + std::string(name) + ".wav is there but no finished run recorded"),
              std::string::npos) << r.err;
  }
  const std::string summary = ReadText(dir / "s.csv");
  EXPECT_EQ(CountOf(summary, ",skipped,"), 1) << summary;
  EXPECT_EQ(CountOf(summary, ",ok,"), 3) << summary;
}

// ------------------------------------------------------------------ inputs

// A FLAC input with tags: nothing opens it for writing (a file watcher
// would see a change); through a FIFO, a pipe and standard input it is
// read once and leveled whole, and a file named "-" is not read for it.
TEST(NothingLost, InputsAreReadOnlyAndStreamsAreReadOnce) {
  TempDir dir;
  Sox(dir / "src.wav", 2, 48000, 2);
  Make("ffmpeg -i '" + (dir / "src.wav") + "' -metadata title=Streamed '" + (dir / "in.flac") + "'");
  Make("ffmpeg -i '" + (dir / "src.wav") + "' -metadata title=Decoy '" + (dir / "-") + ".flac'");
  ASSERT_EQ(rename((dir / "-.flac").c_str(), (dir / "-").c_str()), 0);

  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (dir / "in.flac").c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
  RunResult r = RunTool({"level", "--no-report", "in.flac", "o1.flac"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the input was opened for writing";
  close(watch);
  EXPECT_EQ(DecodedFrames(dir / "o1.flac"), 2 * 48000);

  // Standard input: the tags of "./-" are not the input's.
  RunOptions fromFile;
  fromFile.stdinPath = dir / "in.flac";
  r = RunTool({"level", "--no-report", "--type", "flac", "-", "o2.flac"}, dir.Path(), fromFile);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(DecodedFrames(dir / "o2.flac"), 2 * 48000);
  SF_INFO info{};
  SNDFILE* f = sf_open((dir / "o2.flac").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  const char* title = sf_get_string(f, SF_STR_TITLE);
  EXPECT_NE(std::string(title ? title : ""), "Decoy");
  sf_close(f);

  // A FIFO, fed by another process (a WAV: libsndfile reads no FLAC
  // from a stream that cannot seek).
  Make("ffmpeg -i '" + (dir / "src.wav") + "' -metadata title=Streamed '" + (dir / "in.wav") + "'");
  ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  const pid_t pid = Start({"level", "--no-report", "fifo.wav", "o3.flac"}, dir.Path());
  {
    // The reader may close the FIFO once it has every frame, before the
    // last bytes of the file: a broken pipe here is no fault.
    const std::string bytes = ReadText(dir / "in.wav");
    signal(SIGPIPE, SIG_IGN);
    const int fd = open((dir / "fifo.wav").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_GT(write(fd, bytes.data(), bytes.size()), 0);
    close(fd);
    signal(SIGPIPE, SIG_DFL);
  }
  r = Wait(pid, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(DecodedFrames(dir / "o3.flac"), 2 * 48000);
  EXPECT_NE(r.err.find("fifo.wav is a stream, read once"), std::string::npos) << r.err;
}

// `level - song.wav < song.wav` would replace the file it reads.
TEST(NothingLost, StandardInputThatIsTheOutputIsRefused) {
  TempDir dir;
  Sox(dir / "song.wav", 2, 48000, 1);
  const std::string before = ReadText(dir / "song.wav");
  RunOptions fromFile;
  fromFile.stdinPath = dir / "song.wav";
  const RunResult r = RunTool({"level", "-", "song.wav"}, dir.Path(), fromFile);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("same file as INPUT"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir / "song.wav"), before);
}

// ----------------------------------------------------------------- outputs

// A FIFO as OUTPUT is written as a stream (a type that streams) or refused;
// an existing output keeps its mode.
TEST(NothingLost, AFifoOutputIsWrittenAsAStreamAndAnOutputKeepsItsMode) {
  TempDir dir;
  Sox(dir / "in.wav", 2, 48000, 2);
  ASSERT_EQ(mkfifo((dir / "out.flac").c_str(), 0600), 0);
  const pid_t pid = Start({"level", "--no-report", "in.wav", "out.flac"}, dir.Path());
  std::string got;
  {
    const int fd = open((dir / "out.flac").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    close(fd);
  }
  RunResult r = Wait(pid, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat s {};
  ASSERT_EQ(lstat((dir / "out.flac").c_str(), &s), 0);
  EXPECT_TRUE(S_ISFIFO(s.st_mode));
  WriteText(dir / "read.flac", got);
  EXPECT_EQ(DecodedFrames(dir / "read.flac"), 2 * 48000);
  // A WAV cannot be streamed: refused before anything is written.
  ASSERT_EQ(mkfifo((dir / "out.wav").c_str(), 0600), 0);
  r = RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path());
  EXPECT_EQ(r.status, 2) << r.err;
  ASSERT_EQ(lstat((dir / "out.wav").c_str(), &s), 0);
  EXPECT_TRUE(S_ISFIFO(s.st_mode));

  for (const mode_t mode : {0600, 0640, 0444}) {
    SCOPED_TRACE(mode);
    WriteText(dir / "kept.wav", kPrevious);
    ASSERT_EQ(chmod((dir / "kept.wav").c_str(), mode), 0);
    r = RunTool({"level", "--no-report", "in.wav", "kept.wav"}, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat((dir / "kept.wav").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, mode);
  }
}

// ----------------------------------------------------------------- signals

// Under nohup (SIGHUP ignored) a hangup does not stop the run; nor does
// SIGINT a background job's run whose shell ignores it.
TEST(NothingLost, SignalsTheParentIgnoresStayIgnored) {
  for (const int sig : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    Sox(dir / "a.wav", 2, 48000, 2, "-e floating-point -b 32");
    const std::string wav = ReadText(dir / "a.wav");
    ASSERT_EQ(mkdir((dir / "lib").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "lib/in.wav").c_str(), 0600), 0);
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(batch);
      RunOptions limits;
      limits.ignored = {sig};
      const std::vector<std::string> args =
          batch ? std::vector<std::string>{"level", "--no-report", "lib/in.wav", "--out-dir", "out"}
                : std::vector<std::string>{"level", "--no-report", "lib/in.wav", "out.wav"};
      const pid_t pid = Start(args, dir.Path(), limits);
      const int fd = open((dir / "lib/in.wav").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const size_t half = wav.size() / 2;
      ASSERT_EQ(write(fd, wav.data(), half), static_cast<ssize_t>(half));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pid, sig);
      ASSERT_EQ(write(fd, wav.data() + half, wav.size() - half),
                static_cast<ssize_t>(wav.size() - half));
      close(fd);
      const RunResult r = Wait(pid, dir.Path());
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(DecodedFrames(dir / (batch ? "out/in.wav" : "out.wav")), 2 * 48000);
    }
  }
}

// A row for each file with its warnings, delivery's verdict and margins,
// and the types the manual gives (null for an empty column in JSON lines).
TEST(NothingLost, SummaryRowsCarryWarningsVerdictsAndNulls) {
  TempDir dir;
  Sox(dir / "whole.wav", 2, 48000, 2);
  std::filesystem::create_directories(dir / "lib");
  Make("sox -n -b 16 -c 2 -r 48000 '" + (dir / "lib/sine.wav") + "' synth 6 sine 1000 vol 0.1995");
  // Quiet noise with one click at full scale: without the limiter the
  // ceiling keeps the gain short of the target.
  Sound clicked = Noise(2, 48000, 6 * 48000, 0.01f);
  clicked.samples[48000 * 2] = 0.99f;
  WriteSound(dir / "lib/quiet.wav", clicked);
  const std::string whole = ReadText(dir / "whole.wav");
  WriteText(dir / "lib/cut.wav", whole.substr(0, whole.size() / 2));
  const RunResult r = RunTool({"level", "--preset", "streaming", "--no-limit", "--strict", "lib",
                               "--out-dir", "out", "--summary", "s.jsonl"}, dir.Path());
  EXPECT_EQ(r.status, 3) << r.err;
  WriteText(dir / "check.py", R"(import json, sys
rows = {r["input"].split("/")[-1]: r for r in map(json.loads, open(sys.argv[1]))}
cut, quiet, sine = rows["cut.wav"], rows["quiet.wav"], rows["sine.wav"]
assert all(r["status"] == "ok" for r in rows.values()), rows
assert "cut short" in cut["reason"], cut
assert sine["reason"] is None, sine
assert sine["delivery"] == "met" and quiet["delivery"] == "missed", rows
assert quiet["true_peak_margin_db"] >= 0 and quiet["target_margin_lu"] < 0, quiet
assert sine["target_margin_lu"] >= 0 and sine["stream"] is None, sine
)");
  Make("python3 '" + (dir / "check.py") + "' '" + (dir / "s.jsonl") + "'");
}

// ---------------------------------------------------------------- messages

// What went wrong, in the user's words, and at the status the manual gives.
TEST(NothingLost, FailuresAreSaidInTheUsersWords) {
  TempDir dir;
  Sox(dir / "in.wav", 2, 48000, 1);
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (const char* type : {"flac", "ogg", "mp3"}) {
    SCOPED_TRACE(type);
    RunResult r = RunTool({"level", "--no-report", "--type", type, "in.wav", "-"}, dir.Path(),
                          StdoutTo(full));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write standard output: the disk is full"), std::string::npos)
        << r.err;
    r = RunTool({"level", "--no-report", "--type", type, "in.wav", "-"}, dir.Path(),
                StdoutTo(kCloseStdout));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write standard output: it is closed"), std::string::npos)
        << r.err;
  }
  close(full);
  // Refused before anything is written.
  Sox(dir / "high.wav", 2, 768000, 0.1);
  struct Refusal {
    const char* output;
    const char* says;
  };
  for (const Refusal& c : {Refusal{"high.flac", "the rate is not supported by FLAC"},
                           Refusal{"noext", "it has none"}}) {
    SCOPED_TRACE(c.output);
    const std::vector<std::string> before = dir.Names();
    const RunResult r = RunTool({"level", "--no-report", "high.wav", c.output}, dir.Path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(dir.Names(), before);
  }
  // An input of no samples into a format whose writer leaves nothing
  // readable for none: that is said, not a full disk.
  Sound empty;
  empty.channels = 2;
  empty.rate = 48000;
  WriteSound(dir / "empty.wav", empty);
  for (const char* output : {"empty.flac", "empty.mp3"}) {
    SCOPED_TRACE(output);
    const RunResult r = RunTool({"level", "--no-report", "empty.wav", output}, dir.Path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the input has no samples"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("disk"), std::string::npos) << r.err;
  }
  // JSON names the files it could not measure, even when it is all of them.
  WriteText(dir / "junk.wav", "not a sound file");
  RunResult r = RunTool({"measure", "--report", "json", "junk.wav"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  WriteText(dir / "report.json", r.out);
  Make("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
       "assert d[\"files\"] == [] and d[\"failures\"][0][\"file\"] == \"junk.wav\"' '" +
       (dir / "report.json") + "'");
  // An MP3 without a Xing header, after a large ID3 tag: its length is
  // libsndfile's estimate, not a header's promise the file breaks.
  Make("ffmpeg -f lavfi -i 'nullsrc=s=300x300,geq=random(1)*255:128:128' -frames:v 1 '" +
       (dir / "cover.png") + "'");
  Make("ffmpeg -i '" + (dir / "in.wav") + "' -i '" + (dir / "cover.png") +
       "' -map 0:a -map 1:v -c:v copy -disposition:v attached_pic -write_xing 0 '" +
       (dir / "tagged.mp3") + "'");
  r = RunTool({"level", "--no-report", "tagged.mp3", "out.wav"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

}  // namespace
