// Checks a host's output in which leveling was switched off and on again
// while it played, at moments the test does not know in advance:
//   tamborix_toggle_segments HOST LEVELED.f32 INPUT --leveled-shift FRAMES
//                            --bypass-shift FRAMES --min-frames N
// LEVELED.f32 is the tech's stream of INPUT with leveling on throughout
// (tamborix_reference_host, latency kept). The output must be, in order:
//  1. leveled: host frame t equal to LEVELED frame t + leveled-shift, for at
//     least N frames from the start;
//  2. passed through (leveling off, bypass gain 0 dB): host frame t equal to
//     INPUT frame t + bypass-shift, starting within a block of the end of
//     part 1, for at least N frames;
//  3. leveled again: at least N frames follow, and hardly any of those that
//     carry sound are the input passed through (the trims alone change
//     every leveled sample).
// Prints where each part ends; exits 0 when all three hold.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugins/tests/stream_files.h"

using namespace tamborix_plugin_tests;

namespace {

constexpr long kBlockFrames = 256;

bool SameFrame(const Stream& a, long i, const Stream& b, long j) {
  if (i < 0 || j < 0 || static_cast<size_t>(i) >= a.Frames() || static_cast<size_t>(j) >= b.Frames()) {
    return false;
  }
  for (int c = 0; c < a.channels; ++c) {
    if (a.samples[i * a.channels + c] != b.samples[j * b.channels + c]) return false;
  }
  return true;
}

bool Silent(const Stream& s, long frame) {
  for (int c = 0; c < s.channels; ++c) {
    if (s.samples[frame * s.channels + c] != 0.0f) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    Fail("usage: tamborix_toggle_segments HOST LEVELED.f32 INPUT --leveled-shift FRAMES "
         "--bypass-shift FRAMES --min-frames N");
  }
  long leveledShift = -1, bypassShift = -1, minFrames = -1;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (option == "--leveled-shift") {
      leveledShift = value;
    } else if (option == "--bypass-shift") {
      bypassShift = value;
    } else if (option == "--min-frames") {
      minFrames = value;
    } else {
      Fail("unknown option " + option);
    }
  }
  if (leveledShift < 0 || bypassShift < 0 || minFrames <= 0) {
    Fail("--leveled-shift, --bypass-shift and --min-frames are required");
  }
  const Stream host = ReadSoundFile(argv[1]);
  const Stream input = ReadSoundFile(argv[3]);
  const Stream leveled = ReadRaw(argv[2], host.channels);
  if (input.channels != host.channels) Fail("the host output and the input differ in channels");
  const long frames = static_cast<long>(host.Frames());

  long leveledEnd = 0;
  while (leveledEnd < frames && SameFrame(host, leveledEnd, leveled, leveledEnd + leveledShift)) {
    ++leveledEnd;
  }
  long bypassStart = leveledEnd;
  while (bypassStart < leveledEnd + kBlockFrames &&
         !SameFrame(host, bypassStart, input, bypassStart + bypassShift)) {
    ++bypassStart;
  }
  long bypassEnd = bypassStart;
  while (bypassEnd < frames && SameFrame(host, bypassEnd, input, bypassEnd + bypassShift)) ++bypassEnd;

  long sounding = 0, passed = 0;
  for (long t = bypassEnd + kBlockFrames; t < frames; ++t) {
    if (t + bypassShift >= static_cast<long>(input.Frames()) || Silent(input, t + bypassShift)) continue;
    ++sounding;
    if (SameFrame(host, t, input, t + bypassShift)) ++passed;
  }
  std::printf("%s: %ld frames; leveled to frame %ld, passed through from %ld to %ld, then %ld sounding "
              "frames of which %ld passed through\n",
              argv[1], frames, leveledEnd, bypassStart, bypassEnd, sounding, passed);

  bool ok = true;
  if (leveledEnd < minFrames) {
    std::printf("  the leveled start is shorter than %ld frames\n", minFrames);
    ok = false;
  }
  if (bypassStart >= leveledEnd + kBlockFrames || bypassEnd - bypassStart < minFrames) {
    std::printf("  no stretch of %ld frames passed through follows the leveled start\n", minFrames);
    ok = false;
  }
  if (frames - bypassEnd < minFrames || sounding == 0 || passed * 100 > sounding) {
    std::printf("  leveling did not come back on for the last %ld frames or more\n", minFrames);
    ok = false;
  }
  return ok ? 0 : 1;
}
