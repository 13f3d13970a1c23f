// The frames of one decoded audio stream as the tool levels them, in every
// pass alike: the length its container states kept (the encoder's padding
// of the last frame dropped), samples that are not finite bounded; and the
// stream read from the file's start in chunks, for the passes that feed it
// again (delivery, the warm start).
#ifndef TAMBORIX_TOOLS_FILE_AV_STREAM_SOURCE_H
#define TAMBORIX_TOOLS_FILE_AV_STREAM_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/file/av_input.h"
#include "tools/level_stream.h"

namespace tamborix {

class StreamFrames {
 public:
  // `stated`: the stream's length as its container states it, 0 if not.
  StreamFrames(int channels, int64_t stated);
  // Decoded frames in; those that belong to the stream to `next`, as
  // decoded (the samples that are not finite counted). Frames past the
  // stated length are held back until it is clear whether they are padding.
  void Take(const float* frames, int64_t count, const FrameTaker& next);
  int64_t Decoded() const { return decoded_; }  // frames handed on
  int64_t Stated() const { return stated_; }
  int64_t Bounded() const { return bounded_; }  // samples that were not finite

 private:
  void Pass(const float* frames, int64_t count, const FrameTaker& next);
  int channels_;
  int64_t stated_;
  int64_t decoded_ = 0;
  int64_t bounded_ = 0;
  std::vector<float> tail_;     // frames past the stated length
};

class DecodedSource : public StreamSource {
 public:
  // Stream `index` of `path` from its first frame. Throws RunError.
  DecodedSource(const std::string& path, int index, int64_t chunkFrames);
  int64_t Next(const float** data) override;

 private:
  AvInput input_;
  int index_;
  AvDecoder decoder_;
  StreamFrames frames_;
  int64_t chunkFrames_;
  std::vector<float> pending_;  // decoded frames not handed on yet
  std::vector<float> chunk_;
  bool ended_ = false;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_STREAM_SOURCE_H
