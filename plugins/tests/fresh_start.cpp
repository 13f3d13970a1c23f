// Checks that a host's output after a seek is the stream of a tech started
// afresh, for a host that restarts its filters at a seek, feeds the new
// filter from where its demuxer landed (some frames before the target) and
// drops what comes out before the target:
//   tamborix_fresh_start HOST INPUT --from HOST_FRAME --target INPUT_FRAME
//                        --shift FRAMES [--window FRAMES]
// Host frames from HOST_FRAME to the end must equal, sample for sample, the
// stream of a new tech object (default parameters) fed INPUT from some frame
// S within --window frames (default 8192) before INPUT_FRAME, output frame
// (TARGET - S) + shift on: nothing of what the host played before the seek,
// neither its sound nor its gain, may reach them. Prints S.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DLL_TAMBORIX/tech_wrapper.h"
#include "plugins/tests/stream_files.h"

using namespace tamborix_plugin_tests;

namespace {

// The tech's stream of `frames` input frames from `start` (silence past the
// end of the input).
std::vector<float> FreshStream(const Stream& input, long start, long frames) {
  const uint32_t channels = static_cast<uint32_t>(input.channels);
  ZALTechWrapper* tech = ZALCreateTechInstance();
  if (tech == nullptr || !tech->LockedInit(static_cast<uint32_t>(input.rate), channels, channels, true)) {
    Fail("the tech cannot be created or initialised");
  }
  std::vector<float> in(static_cast<size_t>(frames) * channels, 0.0f);
  const long available = static_cast<long>(input.Frames()) - start;
  const long copied = available < frames ? available : frames;
  if (copied > 0) {
    std::copy(input.samples.begin() + start * channels, input.samples.begin() + (start + copied) * channels,
              in.begin());
  }
  std::vector<float> out(in.size());
  constexpr long kBlock = 1024;
  for (long done = 0; done < frames; done += kBlock) {
    const long n = frames - done < kBlock ? frames - done : kBlock;
    tech->Process(in.data() + done * channels, static_cast<uint32_t>(n), out.data() + done * channels);
  }
  ZALDestroyTechInstance(tech);
  return out;
}

// Host frames from `from`, `count` of them, against the stream from `offset`.
bool Matches(const Stream& host, long from, long count, const std::vector<float>& stream, long offset) {
  const int channels = host.channels;
  for (long k = 0; k < count * channels; ++k) {
    if (host.samples[from * channels + k] != stream[offset * channels + k]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    Fail("usage: tamborix_fresh_start HOST INPUT --from HOST_FRAME --target INPUT_FRAME --shift FRAMES "
         "[--window FRAMES]");
  }
  long from = -1, target = -1, shift = -1, window = 8192;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (option == "--from") {
      from = value;
    } else if (option == "--target") {
      target = value;
    } else if (option == "--shift") {
      shift = value;
    } else if (option == "--window") {
      window = value;
    } else {
      Fail("unknown option " + option);
    }
  }
  const Stream host = ReadSoundFile(argv[1]);
  const Stream input = ReadSoundFile(argv[2]);
  if (host.channels != input.channels) Fail("the host output and the input differ in channels");
  const long hostFrames = static_cast<long>(host.Frames());
  if (from < 0 || from >= hostFrames || target < 0 || target >= static_cast<long>(input.Frames()) ||
      shift < 0 || window < 0) {
    Fail("--from, --target and --shift are required and must lie within the files");
  }
  const long rest = hostFrames - from;
  constexpr long kProbe = 2048;
  const long probe = rest < kProbe ? rest : kProbe;
  for (long start = target; start >= 0 && start >= target - window; --start) {
    const long lead = target - start + shift;
    if (!Matches(host, from, probe, FreshStream(input, start, lead + probe), lead)) continue;
    const bool all = Matches(host, from, rest, FreshStream(input, start, lead + rest), lead);
    std::printf("%s: frames %ld to %ld are a fresh tech's stream of the input from frame %ld "
                "(%ld before the target %ld)%s\n",
                argv[1], from, hostFrames, start, target - start, target,
                all ? "" : ", for the first frames only");
    return all ? 0 : 1;
  }
  std::printf("%s: frames %ld on are no fresh tech's stream of the input from within %ld frames before %ld\n",
              argv[1], from, window, target);
  return 1;
}
