/*
 * Works out how many frames a warm start takes and pushes them through the host one buffer at a
 * time. Source chunks may have lengths unrelated to the host's buffer: WarmUp cuts and joins them,
 * carrying the unread rest of a chunk into the next buffer.
 */
#include "tools/file/warm_start.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/level_stream.h"
#include "tools/tech_host.h"

namespace tamborix {

int64_t WarmStartFrames(double seconds, uint32_t rate, int64_t bufferFrames) {
  // Written as a negation so that NaN gives 0 as well.
  if (!(seconds > 0)) return 0;
  const int64_t wanted = std::llround(seconds * rate);
  // Rounds up: 1 s at 48000 Hz in buffers of 1024 takes 47 buffers, 48128 frames.
  const int64_t buffers = std::max<int64_t>(1, (wanted + bufferFrames - 1) / bufferFrames);
  return buffers * bufferFrames;
}

void WarmUp(StreamSource& opening, TechHost& host, const HostChannels& channels, int64_t frames,
            int64_t bufferFrames) {
  const int fileChannels = channels.File();
  std::vector<float> file(static_cast<size_t>(bufferFrames) * fileChannels);
  std::vector<float> in(static_cast<size_t>(bufferFrames) * channels.Host());
  std::vector<float> out(in.size());
  const float* chunk = nullptr;
  int64_t left = 0;  // frames of the current chunk not yet fed
  bool ended = false;
  for (int64_t fed = 0; fed < frames; fed += bufferFrames) {
    // One host buffer of file frames, across chunks, silence past the end.
    int64_t have = 0;
    while (have < bufferFrames && !ended) {
      if (left == 0) {
        // Asked for only once the last chunk is used up, as a source may reuse its memory.
        left = opening.Next(&chunk);
        if (left == 0) {
          ended = true;
          break;
        }
      }
      const int64_t take = std::min(left, bufferFrames - have);
      std::copy(chunk, chunk + take * fileChannels, file.begin() + have * fileChannels);
      chunk += take * fileChannels;
      left -= take;
      have += take;
    }
    // Also clears what the previous round left in the reused buffer.
    std::fill(file.begin() + have * fileChannels, file.end(), 0.0f);
    channels.ToHost(file.data(), bufferFrames, in.data());
    host.Process(in.data(), static_cast<uint32_t>(bufferFrames), out.data());
  }
}

}  // namespace tamborix
