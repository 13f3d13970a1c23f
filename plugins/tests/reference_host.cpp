// The reference stream of the plugin host tests: what one tech object makes
// of a sound file, with the host's parameters and buffer size, written as raw
// 32-bit floats with the tech's latency kept (output frame t is the stream's
// frame t, as a host that does not compensate latency delivers it).
//   tamborix_reference_host IN OUT.f32 [--block FRAMES] [--pad FRAMES]
//                           [--set ID=VALUE]... [--change FRAME:ID=VALUE]...
// --block: frames per Process call (default 1024; the last call takes the
// rest). --pad: silent frames appended to the input, to see the delayed tail.
// --set: a host parameter (tech id and whole-dB or integer value), applied
// after initialisation in the order given. --change: a host parameter set
// before the Process call that starts at input frame FRAME (a multiple of
// --block), as a host changes a control between two buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DLL_TAMBORIX/tech_wrapper.h"
#include "plugins/tests/stream_files.h"

using namespace tamborix_plugin_tests;

int main(int argc, char** argv) {
  if (argc < 3) {
    Fail("usage: tamborix_reference_host IN OUT.f32 [--block FRAMES] [--pad FRAMES] [--set ID=VALUE]...");
  }
  const std::string inPath = argv[1];
  const std::string outPath = argv[2];
  long block = 1024;
  long pad = 0;
  std::vector<std::pair<uint32_t, int32_t>> parameters;
  struct Change {
    long frame;
    uint32_t id;
    int32_t value;
  };
  std::vector<Change> changes;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Fail("missing value after " + option);
    const char* value = argv[++i];
    if (option == "--block") {
      block = std::atol(value);
    } else if (option == "--pad") {
      pad = std::atol(value);
    } else if (option == "--set") {
      const char* equals = std::strchr(value, '=');
      if (equals == nullptr) Fail(std::string("--set takes ID=VALUE, not ") + value);
      parameters.emplace_back(static_cast<uint32_t>(std::atol(value)),
                              static_cast<int32_t>(std::atol(equals + 1)));
    } else if (option == "--change") {
      const char* colon = std::strchr(value, ':');
      const char* equals = colon != nullptr ? std::strchr(colon, '=') : nullptr;
      if (equals == nullptr) Fail(std::string("--change takes FRAME:ID=VALUE, not ") + value);
      changes.push_back({std::atol(value), static_cast<uint32_t>(std::atol(colon + 1)),
                         static_cast<int32_t>(std::atol(equals + 1))});
    } else {
      Fail("unknown option " + option);
    }
  }
  if (block <= 0 || pad < 0) Fail("bad --block or --pad");

  Stream in = ReadSoundFile(inPath);
  const uint32_t channels = static_cast<uint32_t>(in.channels);
  in.samples.resize(in.samples.size() + static_cast<size_t>(pad) * channels, 0.0f);

  ZALTechWrapper* tech = ZALCreateTechInstance();
  if (tech == nullptr || !tech->LockedInit(static_cast<uint32_t>(in.rate), channels, channels, true)) {
    Fail("the tech cannot be created or initialised");
  }
  for (const auto& p : parameters) {
    if (!tech->SetParameter(p.first, p.second)) Fail("parameter id refused: " + std::to_string(p.first));
  }

  std::vector<float> out(in.samples.size());
  const size_t frames = in.Frames();
  for (const Change& c : changes) {
    if (c.frame < 0 || c.frame % block != 0) Fail("--change frames must be multiples of --block");
  }
  for (size_t done = 0; done < frames;) {
    for (const Change& c : changes) {
      if (static_cast<size_t>(c.frame) == done && !tech->SetParameter(c.id, c.value)) {
        Fail("parameter id refused: " + std::to_string(c.id));
      }
    }
    const size_t n = frames - done < static_cast<size_t>(block) ? frames - done : block;
    if (!tech->Process(in.samples.data() + done * channels, static_cast<uint32_t>(n),
                       out.data() + done * channels)) {
      Fail("Process failed");
    }
    done += n;
  }
  ZALDestroyTechInstance(tech);
  WriteRaw(outPath, out);
  return 0;
}
