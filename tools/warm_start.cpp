/*
 * Runs the opening of a file through a TechHost and drops the output, so that the host has already
 * processed audio when its caller sends the next buffer.
 */
#include "tools/warm_start.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/audio_file.h"
#include "tools/level_stream.h"
#include "tools/tech_host.h"

namespace tamborix {

int64_t WarmStartFrames(double seconds, uint32_t rate, int64_t bufferFrames) {
  // Negated so that NaN gives 0 too.
  if (!(seconds > 0)) return 0;
  const int64_t wanted = std::llround(seconds * rate);
  // Rounds up to whole buffers: 44100 frames at 480 a buffer give 92, so 44160.
  const int64_t buffers = std::max<int64_t>(1, (wanted + bufferFrames - 1) / bufferFrames);
  return buffers * bufferFrames;
}

void WarmUp(const std::string& path, TechHost& host, const HostChannels& channels,
            int64_t frames, int64_t bufferFrames) {
  SoundFileReader reader(path);
  std::vector<float> file(static_cast<size_t>(bufferFrames) * channels.File());
  std::vector<float> in(static_cast<size_t>(bufferFrames) * channels.Host());
  std::vector<float> out(in.size());
  bool ended = false;
  for (int64_t fed = 0; fed < frames; fed += bufferFrames) {
    const int64_t got = ended ? 0 : reader.Read(file.data(), bufferFrames);
    if (got < bufferFrames) ended = true;
    channels.ToHost(file.data(), got, in.data());
    // A short read leaves the buffer's tail stale; silence replaces it and fills every later
    // buffer.
    std::fill(in.begin() + got * channels.Host(), in.end(), 0.0f);
    host.Process(in.data(), static_cast<uint32_t>(bufferFrames), out.data());
  }
}

}  // namespace tamborix
