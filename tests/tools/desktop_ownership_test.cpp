// `tamborix desktop` owns only what its record proves it wrote: a user's
// files at the drop-ins' paths are moved aside and put back, an edited
// drop-in is kept, folders the record names but enable did not make stay,
// and two runs never interleave. Each case runs the tool in a home of its
// own with no PipeWire on PATH (enable writes the files and says so).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

const std::string kMarker = "# Written by tamborix desktop enable.";

class DesktopOwnership : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home_ + "/run").c_str(), 0700), 0);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_ + "/.local/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
    setenv("PATH", "/nonexistent", 1);  // no PipeWire, no systemd
    unsetenv("LV2_PATH");
    dropIns_ = home_ + "/.config/pipewire/pipewire.conf.d";
    sink_ = dropIns_ + "/tamborix-desktop-sink.conf";
    microphone_ = dropIns_ + "/tamborix-desktop-microphone.conf";
    record_ = home_ + "/.local/state/tamborix/desktop-files.txt";
  }

  RunResult Desktop(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"desktop"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(all, dir_.Path());
  }

  static void MakeFolders(const std::string& path) {
    std::string partial;
    for (size_t at = 1; at != std::string::npos;) {
      at = path.find('/', at + 1);
      partial = path.substr(0, at);
      mkdir(partial.c_str(), 0755);
    }
  }

  static std::string LinkTarget(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
  }

  TempDir dir_;
  std::string home_, dropIns_, sink_, microphone_, record_;
};

TEST_F(DesktopOwnership, AUsersFileAndLinkAtTheDropInPathsAreMovedAsideAndPutBack) {
  MakeFolders(dropIns_);
  WriteText(sink_, "# my own sink settings\n");
  const std::string dotfile = home_ + "/dotfiles/microphone.conf";
  MakeFolders(home_ + "/dotfiles");
  WriteText(dotfile, "# my microphone, kept in my dotfiles\n");
  ASSERT_EQ(symlink(dotfile.c_str(), microphone_.c_str()), 0);

  const RunResult enabled = Desktop({"enable", "--microphone"});
  ASSERT_EQ(enabled.status, 0) << enabled.out << enabled.err;
  EXPECT_EQ(ReadText(sink_).rfind(kMarker, 0), 0u) << "enable wrote its sink drop-in";
  struct stat st{};
  ASSERT_EQ(lstat(microphone_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was moved aside, not written through";
  EXPECT_EQ(ReadText(dotfile), "# my microphone, kept in my dotfiles\n");
  EXPECT_NE(enabled.out.find("Moved " + sink_ + " aside"), std::string::npos) << enabled.out;

  const RunResult disabled = Desktop({"disable"});
  EXPECT_EQ(disabled.status, 0) << disabled.out << disabled.err;
  EXPECT_EQ(ReadText(sink_), "# my own sink settings\n");
  EXPECT_EQ(LinkTarget(microphone_), dotfile);
  EXPECT_EQ(ReadText(dotfile), "# my microphone, kept in my dotfiles\n");
  EXPECT_FALSE(Exists(record_));
}

TEST_F(DesktopOwnership, ADropInEditedBelowItsFirstLineIsKeptByDisable) {
  ASSERT_EQ(Desktop({"enable"}).status, 0);
  std::string text = ReadText(sink_);
  const std::string pin = "node.passive = true\n";
  const size_t at = text.find(pin);
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at + pin.size(), "                target.object = \"my_headphones\"\n");
  WriteText(sink_, text);

  const RunResult disabled = Desktop({"disable"});
  EXPECT_EQ(disabled.status, 1) << disabled.out;
  EXPECT_EQ(ReadText(sink_), text) << "the user's edit survives";
  EXPECT_NE(disabled.out.find("Kept " + sink_ + ": changed since enable wrote it"), std::string::npos)
      << disabled.out;
}

TEST_F(DesktopOwnership, FoldersTheRecordNamesButEnableDidNotMakeStay) {
  const std::string music = home_ + "/Music";
  ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
  ASSERT_EQ(Desktop({"enable"}).status, 0);
  struct stat st{};
  ASSERT_EQ(stat(music.c_str(), &st), 0);
  // A hand-edited record: the folder plainly, and with its true identity.
  WriteText(record_, ReadText(record_) + "folder\t" + music + "\n" + "folder\t" + music + "\t" +
                         std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "\n" +
                         "folder\t" + home_ + "\n");

  const RunResult disabled = Desktop({"disable"});
  EXPECT_EQ(disabled.status, 0) << disabled.out << disabled.err;
  EXPECT_TRUE(Exists(music));
  EXPECT_TRUE(Exists(home_));
  EXPECT_FALSE(Exists(home_ + "/.config/pipewire")) << "the folders enable made are gone";
}

// What the release before the hashes left: its record names the drop-in
// without a hash, and the drop-in has no leveling control. disable still
// knows it as enable's by its exact text, and removes it.
TEST_F(DesktopOwnership, TheDropInOfARecordWithoutHashesIsRemovedWhileItIsExactlyWhatThatReleaseWrote) {
  ASSERT_EQ(Desktop({"enable"}).status, 0);
  std::string text = ReadText(sink_);
  const std::string control = " \"leveling\" = 1 }";
  const size_t at = text.find(control);
  ASSERT_NE(at, std::string::npos) << text;
  WriteText(sink_, text.replace(at, control.size(), " }"));
  // The record as that release wrote it: no hashes, no leveling, folders
  // without their identity.
  std::istringstream rows(ReadText(record_));
  std::string record;
  for (std::string row; std::getline(rows, row);) {
    if (row.rfind("sink-leveling", 0) == 0) continue;
    if (row.rfind("file\t", 0) == 0 || row.rfind("folder\t", 0) == 0) row = row.substr(0, row.rfind('\t'));
    record += row + "\n";
  }
  WriteText(record_, record);

  const RunResult disabled = Desktop({"disable"});
  EXPECT_EQ(disabled.status, 0) << disabled.out;
  EXPECT_FALSE(Exists(sink_));
}

TEST_F(DesktopOwnership, EnableWaitsWhileAnotherRunHoldsTheLock) {
  const std::string lock = home_ + "/run/tamborix-desktop.lock";
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);  // not inherited by the tool
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  const pid_t pid = Start({"desktop", "enable"}, dir_.Path());
  // Until the tool says it waits, or has written (which it must not).
  bool waiting = false;
  for (int i = 0; i < 3000 && !waiting && !Exists(record_); ++i) {
    waiting = ReadText(dir_ / "run.err").find("Waiting for another tamborix desktop") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting) << ReadText(dir_ / "run.out");
  EXPECT_FALSE(Exists(sink_)) << "nothing is written while another run holds the lock";

  close(fd);  // releases the lock
  const RunResult done = Wait(pid, dir_.Path());
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_TRUE(Exists(sink_));
  EXPECT_TRUE(Exists(record_));
}

}  // namespace
}  // namespace cli_test
