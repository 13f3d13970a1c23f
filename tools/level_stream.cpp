/*
 * Cuts interleaved file frames into host buffers, runs them through the tech and passes on the
 * part of the result that lines up with the input. StreamThroughTech pulls chunks from a source
 * into a TechStream, whose Feed runs Step once for the chunk and, after a short one, again until
 * the delay is flushed. HostChannels converts between the two channel layouts, and a running count
 * of processed frames decides what the sink keeps.
 */
#include "tools/level_stream.h"

#include <algorithm>

#include "tools/tech_host.h"

namespace tamborix {

namespace {

std::vector<int> FileOrder(int channels) {
  std::vector<int> position(static_cast<size_t>(channels));
  for (int k = 0; k < channels; ++k) position[k] = k;
  return position;
}

}  // namespace

HostChannels::HostChannels(int fileChannels)
    : HostChannels(FileOrder(fileChannels), fileChannels == 1 ? 2 : fileChannels) {}

HostChannels::HostChannels(const std::vector<int>& position, int hostChannels)
    : HostChannels(position, position, hostChannels) {}

// direct_ is worked out last, from the members set before it; a mono file on a two-channel host is
// not direct.
HostChannels::HostChannels(const std::vector<int>& position,
                           const std::vector<int>& outputPosition, int hostChannels)
    : file_(static_cast<int>(position.size())),
      host_(hostChannels),
      position_(position),
      outputPosition_(outputPosition),
      direct_(file_ == host_ && position == FileOrder(file_) && outputPosition == position) {}

void HostChannels::ToHost(const float* file, int64_t frames, float* host) const {
  if (direct_) {
    std::copy(file, file + frames * file_, host);
    return;
  }
  if (file_ == 1) {
    for (int64_t i = 0; i < frames; ++i) host[2 * i] = host[2 * i + 1] = file[i];
    return;
  }
  // The target buffer is reused, so positions no file channel feeds would otherwise repeat old
  // samples.
  std::fill(host, host + frames * host_, 0.0f);
  for (int64_t i = 0; i < frames; ++i) {
    for (int k = 0; k < file_; ++k) host[i * host_ + position_[k]] = file[i * file_ + k];
  }
}

void HostChannels::FromHost(const float* host, int64_t frames, float* file) const {
  if (direct_) {
    std::copy(host, host + frames * host_, file);
    return;
  }
  for (int64_t i = 0; i < frames; ++i) {
    for (int k = 0; k < file_; ++k) file[i * file_ + k] = host[i * host_ + outputPosition_[k]];
  }
}

// Rounds down to whole buffers: 1000 wanted at 480 gives 960, and 100 wanted still gives 480.
// bufferFrames must not be 0.
int64_t ChunkFramesFor(int64_t bufferFrames, int64_t wanted) {
  return std::max<int64_t>(1, wanted / bufferFrames) * bufferFrames;
}

namespace {

// Feeds the host buffers of one chunk (`got` file frames of it real, the
// rest silence) and leaves the tech's output, in host frames, at `out`.
void FeedChunk(TechHost& host, const HostChannels& channels, const float* fileIn, int64_t got,
               int64_t buffers, int64_t frames, float* hostIn, float* out) {
  const int64_t hostChannels = channels.Host();
  for (int64_t b = 0; b < buffers; ++b) {
    const int64_t at = b * frames;
    // Real frames in this buffer: with got 1000 and buffers of 480 they run 480, 480, 40, then 0.
    // A flush passes no frames, so its buffers are pure silence.
    const int64_t have = std::clamp<int64_t>(got - at, 0, frames);
    const float* in = have > 0 ? fileIn + at * channels.File() : nullptr;
    // A whole buffer of a direct file is lent from the chunk in place.
    if (!channels.Direct() || have < frames) {
      if (have > 0) channels.ToHost(in, have, hostIn);
      std::fill(hostIn + have * hostChannels, hostIn + frames * hostChannels, 0.0f);
      in = hostIn;
    }
    host.Process(in, static_cast<uint32_t>(frames), out + at * hostChannels);
  }
}

}  // namespace

// Host, channels and sink are held by reference and must outlive the stream; the plan is copied.
TechStream::TechStream(TechHost& host, const HostChannels& channels, const StreamPlan& plan,
                       StreamSink& sink)
    : host_(host),
      channels_(channels),
      plan_(plan),
      sink_(sink),
      drop_(plan.keepLatency ? 0 : plan.delay),
      hostIn_(static_cast<size_t>(plan.bufferFrames) * channels.Host()),
      hostOut_(channels.Direct() ? 0 : static_cast<size_t>(plan.chunkFrames) * channels.Host()) {}

void TechStream::Feed(const float* fileIn, int64_t got) {
  if (ended_) return;
  // Only a short chunk ends the stream, so input that fills its last chunk exactly needs one more
  // call with 0 frames.
  if (got < plan_.chunkFrames) ended_ = true;
  counts_.read += got;
  Step(fileIn, got);
  while (ended_ && processed_ < counts_.read + plan_.delay) Step(nullptr, 0);
}

void TechStream::Step(const float* fileIn, int64_t got) {
  const int64_t frames = plan_.bufferFrames;
  const int64_t perChunk = plan_.chunkFrames / frames;
  const int64_t delay = plan_.delay;
  // In the direct case the tech writes here unconverted, dropped frames included, so the buffer
  // needs room for a whole chunk.
  float* const fileOut = sink_.Buffer();
  float* const out = channels_.Direct() ? fileOut : hostOut_.data();
  int64_t buffers = perChunk;
  // Rounds up to the buffers still needed: read 1000, delay 600, processed 960 and buffers of 480
  // leave 640 frames, so 2 buffers.
  if (ended_) buffers = std::min(perChunk, (counts_.read + delay - processed_ + frames - 1) / frames);
  FeedChunk(host_, channels_, fileIn, got, buffers, frames, hostIn_.data(), out);

  // A chunk's frame `offset` is stream frame processed + offset.
  const int64_t from = std::max(processed_, drop_);
  int64_t to = processed_ + buffers * frames;
  if (ended_) to = std::min(to, counts_.read + delay);
  // Zero while the whole chunk lies inside the delay being dropped.
  const int64_t keep = std::max<int64_t>(0, to - from);
  const int64_t offset = from - processed_;
  if (!channels_.Direct()) {
    channels_.FromHost(out + offset * channels_.Host(), keep, fileOut + offset * channels_.File());
  }
  sink_.Take(offset, keep);
  counts_.written += keep;
  processed_ += buffers * frames;
}

StreamCounts StreamThroughTech(StreamSource& source, TechHost& host, const HostChannels& channels,
                               const StreamPlan& plan, StreamSink& sink,
                               const std::function<void(const float*, int64_t)>& onInput,
                               const std::function<void(int64_t)>& onProgress) {
  TechStream stream(host, channels, plan, sink);
  while (!stream.Ended()) {
    const float* fileIn = nullptr;
    const int64_t got = source.Next(&fileIn);
    // Runs before Feed and before the next Next(), which ends the chunk's validity.
    if (onInput) onInput(fileIn, got);
    stream.Feed(fileIn, got);
    if (onProgress) onProgress(stream.Counts().read);
  }
  return stream.Counts();
}

}  // namespace tamborix
