/*
 * Trims a decoded stream to the length its container states and serves it in chunks.
 * DecodedSource::Next feeds packets through the decoder into StreamFrames::Take, which hands on
 * the frames within the stated length and holds later ones in `tail_`. What is handed on gathers
 * in `pending_` until a chunk is full or the file ends.
 */
#include "tools/file/av_stream_source.h"

#include <algorithm>
#include <cmath>

namespace tamborix {

namespace {

// Decoded frames past a stream's stated length that are the encoder's
// padding of its last frame (AAC's 1024, with room), not sound. Beyond this
// the stated length is taken to be wrong and every decoded frame is kept.
constexpr int64_t kPaddingFrames = 2048;

}  // namespace

StreamFrames::StreamFrames(int channels, int64_t stated) : channels_(channels), stated_(stated) {}

void StreamFrames::Take(const float* frames, int64_t count, const FrameTaker& next) {
  const int ch = channels_;
  if (stated_ > 0 && decoded_ + count > stated_) {
    // With 1000 frames stated, 900 handed on and 300 arriving, 100 pass and 200 are held. Once the
    // stated length is reached this is 0, and whole blocks are held.
    const int64_t within = std::max<int64_t>(0, stated_ - decoded_);
    tail_.insert(tail_.end(), frames + within * ch, frames + count * ch);
    Pass(frames, within, next);
    if (static_cast<int64_t>(tail_.size()) / ch > kPaddingFrames) {
      // Zero lifts the limit for later calls too; the held frames go out now, ahead of them and in
      // order.
      stated_ = 0;  // not padding: the stated length is wrong
      std::vector<float> held;
      held.swap(tail_);
      Pass(held.data(), static_cast<int64_t>(held.size()) / ch, next);
    }
    return;
  }
  Pass(frames, count, next);
}

void StreamFrames::Pass(const float* frames, int64_t count, const FrameTaker& next) {
  if (count == 0) return;
  const int64_t n = count * channels_;
  bounded_ += std::count_if(frames, frames + n, [](float v) { return !std::isfinite(v); });
  decoded_ += count;
  next(frames, count);
}

// Members are initialised as declared: `decoder_` needs `input_`, and `frames_` needs both.
DecodedSource::DecodedSource(const std::string& path, int index, int64_t chunkFrames)
    : input_(path),
      index_(index),
      decoder_(input_.Stream(index), StreamName(input_.Stream(index), path)),
      frames_(decoder_.Channels(), input_.StatedFrames(index, decoder_.Rate())),
      chunkFrames_(chunkFrames),
      chunk_(static_cast<size_t>(chunkFrames) * decoder_.Channels()) {}

int64_t DecodedSource::Next(const float** data) {
  const size_t ch = static_cast<size_t>(decoder_.Channels());
  const size_t want = static_cast<size_t>(chunkFrames_) * ch;
  const FrameTaker keep = [&](const float* f, int64_t n) {
    frames_.Take(f, n, [&](const float* g, int64_t m) {
      pending_.insert(pending_.end(), g, g + m * ch);
    });
  };
  PacketPtr packet = NewPacket();
  while (pending_.size() < want && !ended_) {
    if (!input_.Read(packet.get())) {
      // Draining may yield more than one chunk; later calls serve the rest from `pending_` without
      // reading again.
      decoder_.Decode(nullptr, keep);
      ended_ = true;
      break;
    }
    if (packet->stream_index == index_) decoder_.Decode(packet.get(), keep);
    av_packet_unref(packet.get());
  }
  const size_t n = std::min(want, pending_.size());
  std::copy(pending_.begin(), pending_.begin() + n, chunk_.begin());
  pending_.erase(pending_.begin(), pending_.begin() + n);
  *data = chunk_.data();
  // Short only at the end of the stream, then 0. The data lies in `chunk_`, which the next call
  // overwrites.
  return static_cast<int64_t>(n / ch);
}

}  // namespace tamborix
