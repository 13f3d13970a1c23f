// tamborix: the command-line file leveler. Levels audio files through the
// Tamborix leveler tech, driven only through its exports and its
// ZALTechWrapper interface, and measures the loudness before and after.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/desktop/desktop.h"
#include "tools/errors.h"
#include "tools/file/audio_file.h"
#include "tools/options.h"

#ifndef TAMBORIX_VERSION
// Stands in when the build defines no TAMBORIX_VERSION; --version then prints "tamborix unknown".
#define TAMBORIX_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace tamborix;
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty()) {
    // Without arguments the main help goes to stderr with the usage status, so a script sees a
    // failure. The same text asked for by --help goes to stdout with status 0.
    std::fputs(MainHelp(), stderr);
    return kExitUsage;
  }
  const std::string command = all[0];
  const std::vector<std::string> args(all.begin() + 1, all.end());
  InstallCleanupHandlers();
  KeepStandardStreamsOpen();
  try {
    if (command == "level") return LevelCommandMain(args);
    if (command == "measure") return MeasureCommandMain(args);
    if (command == "demo") return DemoCommandMain(args);
    if (command == "desktop") return DesktopCommandMain(args);
    if (command == "--version") {
      std::printf("tamborix %s\n", TAMBORIX_VERSION);
      return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
      // An absent or unknown topic ends in the main help and still returns 0; words after the
      // topic are ignored.
      const std::string topic = args.empty() ? "" : args[0];
      if (topic == "level") {
        std::fputs(LevelHelp(), stdout);
        std::fputs(ContainerHelp(), stdout);
        std::fputs(BatchHelp(), stdout);
      } else if (topic == "measure") {
        std::fputs(MeasureHelp(), stdout);
      } else if (topic == "demo") {
        std::fputs(DemoHelp(), stdout);
      } else if (topic == "desktop") {
        std::fputs(DesktopHelp(), stdout);
      } else {
        std::fputs(MainHelp(), stdout);
      }
      return 0;
    }
    // Thrown inside the try so that an unknown command takes the same way out as a bad option: a
    // message on stderr, then kExitUsage.
    throw UsageError("unknown command " + command + " (see tamborix --help)");
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tamborix: %s\n", e.what());
    return kExitUsage;
  } catch (const RunError& e) {
    std::fprintf(stderr, "tamborix: %s\n", e.what());
    return kExitFailure;
  } catch (const std::exception& e) {
    // Takes what the two handlers above do not, such as std::bad_alloc, so that the run ends with
    // a message and kExitFailure instead of std::terminate.
    std::fprintf(stderr, "tamborix: %s\n", e.what());
    return kExitFailure;
  }
}
