// One tech object streamed as a plugin host streams it: created through the
// module's exports, initialised for a rate and a channel count, its host
// parameters set and read live, buffers of any size in and the stream's
// next frames out (the tech's delay included). The channels feed the tech
// as the tool feeds a file's (python/src/array_channels.h).
//
// Not safe for concurrent use: the Python binding lets one thread at a
// time process, reset or close an object.
#ifndef TAMBORIX_PYTHON_STREAM_LEVELER_H
#define TAMBORIX_PYTHON_STREAM_LEVELER_H

#include <cstdint>
#include <vector>

#include "tools/level_stream.h"
#include "tools/settings.h"

class ZALTechWrapper;

namespace tamborix::python {

class StreamLeveler {
 public:
  // Throws RunError when the tech cannot be created or initialised, or
  // refuses a setting.
  StreamLeveler(uint32_t rate, int channels, const LevelSettings& settings);
  ~StreamLeveler();
  StreamLeveler(const StreamLeveler&) = delete;
  StreamLeveler& operator=(const StreamLeveler&) = delete;

  uint32_t Rate() const { return rate_; }
  int Channels() const { return channels_.File(); }

  // Host parameters, through SetParameter and GetParameter. Throw RunError
  // when the tech refuses.
  void Set(uint32_t id, int32_t value);
  int32_t Get(uint32_t id) const;
  // The stream's delay with the current settings, in frames.
  uint32_t Latency() const;

  // `frames` interleaved frames in, as many out (separate buffers). Throws
  // RunError when the tech fails.
  void Process(const float* input, int64_t frames, float* output);
  // The stream started afresh (silence in the delay line, the leveler's
  // state new); the parameters are kept. Throws RunError.
  void Reset();

 private:
  void Init(bool restoreDefaults);

  ZALTechWrapper* tech_ = nullptr;
  uint32_t rate_;
  HostChannels channels_;
  // A mono stream's frames on their way to and from the tech's pair.
  std::vector<float> hostIn_, hostOut_;
};

}  // namespace tamborix::python

#endif  // TAMBORIX_PYTHON_STREAM_LEVELER_H
