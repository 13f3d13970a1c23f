// tamborix level keeps the user's file whole (tests/tools/fidelity_*_test.cpp,
// one suite each): no failure, however it comes (a plot or report that cannot be
// written, a signal, a name in another encoding, a full disk), touches
// OUTPUT.
// Files come from sox, ffmpeg and libsndfile; expectations from those
// programs, ffprobe and Python's json module.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "fidelity_files.h"

namespace cli_test {
namespace {

// A plot that cannot be written, a report that cannot be written, a plot
// named for the input: OUTPUT stays as it was, and no temporary file is
// left.
TEST(FidelityFaults, NoOutputIsReplacedUnlessEverythingAskedForSucceeded) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 48000, 0.1f));
  WriteText(dir / "note.txt", "a file, not a folder");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("in.wav", (dir / "link.svg").c_str()), 0);
  ASSERT_EQ(link((dir / "in.wav").c_str(), (dir / "hard.png").c_str()), 0);
  const std::string input = ReadText(dir / "in.wav");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--plot", "missing/p.svg"}, 1, "missing/p.svg"},
      {{"--plot", "note.txt/p.svg"}, 1, "note.txt/p.svg"},
      {{"--plot", "folder"}, 2, "folder"},
      {{"--plot", "link.svg"}, 2, "same file as INPUT"},
      {{"--plot", "hard.png"}, 2, "same file as INPUT"},
      {{"--plot", "in.wav"}, 2, ".svg or .png"},
      {{"--plot", "out.wav.svg", "--report", "json"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    WriteText(dir / "out.wav", "previous contents");
    const std::vector<std::string> before = dir.Names();
    std::vector<std::string> args = {"level"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"in.wav", "out.wav"});
    const RunResult r = RunTool(args, dir.Path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(ReadText(dir / "out.wav"), "previous contents");
      EXPECT_EQ(dir.Names(), before);
    } else {
      EXPECT_EQ(ReadSound(dir / "out.wav").Frames(), 48000);
      std::remove((dir / "out.wav.svg").c_str());
    }
    EXPECT_EQ(ReadText(dir / "in.wav"), input);
  }
  // A report that cannot be written: a full device, a closed standard
  // output, a pipe nobody reads (SIGPIPE).
  struct Sink {
    const char* what;
    int fd;
  };
  const int full = open("/dev/full", O_WRONLY);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  for (const Sink& s : {Sink{"/dev/full", full}, Sink{"closed", kCloseStdout}, Sink{"broken pipe", pipeFds[1]}}) {
    SCOPED_TRACE(s.what);
    WriteText(dir / "out.wav", "previous contents");
    const std::vector<std::string> before = dir.Names();
    RunResult r = RunTool({"level", "--plot", "p.png", "in.wav", "out.wav"}, dir.Path(), StdoutTo(s.fd));
    EXPECT_NE(r.status, 0);
    if (r.signal == 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("cannot write the report"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.signal, SIGPIPE);
    }
    EXPECT_EQ(ReadText(dir / "out.wav"), "previous contents");
    EXPECT_EQ(dir.Names(), before);
    r = RunTool({"measure", "in.wav"}, dir.Path(), StdoutTo(s.fd));
    EXPECT_TRUE(r.status == 1 || r.signal == SIGPIPE) << r.err;
  }
  close(full);
  close(pipeFds[1]);
}

// A signal that comes once everything is drawn and written under temporary
// names, while the report waits on a full pipe: OUTPUT and the plot are not
// in place yet, so the run leaves them as they were.
TEST(FidelityFaults, ASignalBeforeTheOutputsAreInPlaceLeavesThemAsTheyWere) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 96000, 0.1f));
  WriteText(dir / "out.wav", "previous contents");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe nobody reads, filled to the brim.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (write(fds[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  fcntl(fds[1], F_SETFL, 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // the program holds only the end it writes
  const pid_t pid =
      Start({"level", "--plot", "p.png", "in.wav", "out.wav"}, dir.Path(), StdoutTo(fds[1]));
  close(fds[1]);
  // Wait until the plot is drawn under its temporary name; the run can go
  // no further than the report, which the full pipe holds up.
  bool drawn = false;
  for (int i = 0; i < 1000 && !drawn; ++i) {
    for (const std::string& n : dir.Names()) {
      drawn |= n.rfind(".p.png.part-", 0) == 0 && ReadText(dir / n).size() > 1000;
    }
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(drawn);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGTERM);
  const RunResult r = Wait(pid, dir.Path());
  close(fds[0]);
  EXPECT_TRUE(r.signal == SIGTERM);
  EXPECT_EQ(ReadText(dir / "out.wav"), "previous contents");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// Python reads the JSON report whatever bytes the file names hold, and its
// surrogate escapes give those bytes back.
TEST(FidelityFaults, JsonReportsAreValidForFileNamesThatAreNotUtf8AndPlotsAreDrawn) {
  TempDir dir;
  const std::string name = "caf\xe9 \"quoted\"\x01.wav";
  WriteSound(dir / name, Noise(2, 48000, 48000, 0.1f));
  const std::string check =
      "/usr/bin/python3 -c 'import json,sys,os; d=json.load(sys.stdin); "
      "print(os.fsencode(d[sys.argv[1]][\"file\"] if sys.argv[1] != \"files\" else "
      "d[\"files\"][0][\"file\"]).hex())' ";
  RunResult r = RunTool({"level", "--report", "json", "--plot", "p.svg", name, "out.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  WriteText(dir / "report.json", r.out);
  std::string hex;
  for (unsigned char ch : name) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", ch);
    hex += b;
  }
  EXPECT_EQ(Shell(check + "input < report.json", dir.Path()), hex + "\n");
  EXPECT_NE(ReadText(dir / "p.svg").find("<svg"), std::string::npos);
  r = RunTool({"measure", "--report", "json", name}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  WriteText(dir / "report.json", r.out);
  EXPECT_EQ(Shell(check + "files < report.json", dir.Path()), hex + "\n");
  // A plot named in another encoding, for an OUTPUT so named.
  r = RunTool({"level", "--plot", "plot\xff.png", "out.wav", "out\xe9.wav"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(dir / "plot\xff.png").substr(0, 4), "\x89PNG");
}

// A temporary name beside OUTPUT must fit a folder entry (255 bytes) for
// every OUTPUT name that fits one; a name that does not is refused as such.
TEST(FidelityFaults, OutputAndPlotNamesUpToTheLongestAFolderTakesAreWritten) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 9600, 0.1f));
  for (const size_t length : {243, 250, 255}) {
    SCOPED_TRACE(length);
    const std::string out = std::string(length - 4, 'o') + ".wav";
    const std::string plot = std::string(length - 4, 'p') + ".png";
    const RunResult r = RunTool({"level", "--plot", plot, "in.wav", out}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadSound(dir / out).Frames(), 9600);
    EXPECT_TRUE(Exists(dir / plot));
    std::remove((dir / out).c_str());
    std::remove((dir / plot).c_str());
  }
  const RunResult r = RunTool({"level", "in.wav", std::string(252, 'o') + ".wav"}, dir.Path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("255 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.wav"});
}

TEST(FidelityFaults, NoOverwriteRefusesAnExistingOutputAndTheDefaultReplacesIt) {
  TempDir dir;
  WriteSound(dir / "in.wav", Noise(2, 48000, 9600, 0.1f));
  for (const char* option : {"-n", "--no-overwrite"}) {
    WriteText(dir / "out.wav", "previous contents");
    const RunResult r = RunTool({"level", option, "in.wav", "out.wav"}, dir.Path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(dir / "out.wav"), "previous contents");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.wav", "out.wav"}));
  }
  std::remove((dir / "out.wav").c_str());
  EXPECT_EQ(RunTool({"level", "-n", "--no-report", "in.wav", "out.wav"}, dir.Path()).status, 0);
  EXPECT_EQ(RunTool({"level", "--no-report", "in.wav", "out.wav"}, dir.Path()).status, 0);
  EXPECT_EQ(ReadSound(dir / "out.wav").Frames(), 9600);
}

// The demo writes its four files or none; a temporary file of its naming
// that a killed run left is removed, one that a running process holds is
// not, and nobody else's is touched.
TEST(FidelityFaults, TheDemoWritesAllOrNothingAndRemovesOnlyItsStaleTemporaries) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "demo").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "demo/demo-plot.png").c_str(), 0755), 0);
  RunResult r = RunTool({"demo", "--quiet", "demo"}, dir.Path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(Shell("ls -A demo", dir.Path()), "demo-plot.png\n");
  rmdir((dir / "demo/demo-plot.png").c_str());
  // A disk that fills while the leveled program is written (a file size
  // limit between the program's 23 MB of floats and the output's 46 MB of
  // doubles).
  RunOptions limit;
  limit.fileSizeBytes = 30 * 1000 * 1000;
  r = RunTool({"demo", "--quiet", "--format", "double", "demo"}, dir.Path(), limit);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Shell("ls -A demo", dir.Path()), "");

  WriteText(dir / "demo/.demo-leveled.wav.part-AbC123", "left by a killed run");
  WriteText(dir / "demo/.demo-input.wav.part-XyZ789", "held by a running one");
  WriteText(dir / "demo/.other.wav.part-QqQ111", "somebody else's");
  const int held = open((dir / "demo/.demo-input.wav.part-XyZ789").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  r = RunTool({"demo", "--quiet", "--no-report", "demo"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Shell("ls -A demo", dir.Path()),
            ".demo-input.wav.part-XyZ789\n.other.wav.part-QqQ111\ndemo-input.wav\n"
            "demo-leveled.wav\ndemo-plot.png\ndemo-plot.svg\n");
  close(held);
}

}  // namespace
}  // namespace cli_test
