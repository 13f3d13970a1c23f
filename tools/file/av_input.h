// A file read through libavformat: its streams, read packet by packet in
// file order, and the decoding of an audio stream into interleaved float
// frames at its own rate and channel layout.
#ifndef TAMBORIX_TOOLS_FILE_AV_INPUT_H
#define TAMBORIX_TOOLS_FILE_AV_INPUT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/file/av_common.h"

namespace tamborix {

class AvInput {
 public:
  // Throws RunError when libavformat cannot open the file or find its
  // streams.
  explicit AvInput(const std::string& path);
  ~AvInput();
  AvInput(const AvInput&) = delete;
  AvInput& operator=(const AvInput&) = delete;

  AVFormatContext* Context() const { return context_; }
  const std::string& Path() const { return path_; }
  AVStream* Stream(int index) const { return context_->streams[index]; }
  int Streams() const { return static_cast<int>(context_->nb_streams); }
  // The indices of the audio streams, in file order.
  std::vector<int> AudioStreams() const;
  // The next packet into `packet`; false at the end of the file, or where
  // it cannot be read further (ReadError() then says why).
  bool Read(AVPacket* packet);
  const std::string& ReadError() const { return readError_; }
  // The faults FFmpeg met in the file while it was read (damaged data it
  // skipped, an end that came early), or "".
  std::string Damage() const;
  // The duration of a stream in its frames at `rate`, 0 when not known.
  int64_t FramesOf(int index, uint32_t rate) const;
  // The length of a stream in frames at `rate` where the container states
  // it exactly (the MP4 family's edit lists and sample tables), else 0.
  int64_t StatedFrames(int index, uint32_t rate) const;

 private:
  AVFormatContext* context_ = nullptr;
  std::string path_;
  std::string readError_;
  FfmpegComplaints complaints_;
};

// True when libavformat opens the file and finds an audio stream in it.
bool AvReadsAudio(const std::string& path);

// Interleaved float frames handed on as decoded.
using FrameTaker = std::function<void(const float* frames, int64_t count)>;

class AvDecoder {
 public:
  // Throws RunError when the stream has no decoder here or it cannot be
  // opened.
  AvDecoder(const AVStream* stream, const std::string& name);

  int Channels() const { return layout_.nb_channels; }
  uint32_t Rate() const { return static_cast<uint32_t>(rate_); }
  const AVChannelLayout& Layout() const { return layout_; }
  // libsndfile's speakers of the channels, empty when the stream says
  // nothing about them beyond their count.
  std::vector<int> Speakers() const;
  // Decodes one packet (nullptr: the end, flushing the decoder), handing
  // each decoded frame to `take`. A packet the decoder refuses is counted
  // and skipped. Throws RunError when the stream changes its rate or
  // channel count.
  void Decode(const AVPacket* packet, const FrameTaker& take);
  // The time of the first decoded frame in frames at the stream's rate
  // (0 before it, or when the stream gives none).
  int64_t FirstFrameTime() const { return firstTime_; }
  int64_t Refused() const { return refused_; }

 private:
  void Convert(const AVFrame* frame, const FrameTaker& take);
  std::string name_;
  CodecPtr codec_;
  FramePtr frame_;
  SwrPtr swr_;
  AVChannelLayout layout_{};
  int rate_ = 0;
  AVRational timeBase_{};
  std::vector<float> converted_;
  bool started_ = false;
  int64_t firstTime_ = 0;
  int64_t refused_ = 0;
  int swrFormat_ = -1;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_INPUT_H
