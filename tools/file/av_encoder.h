// A leveled stream encoded: interleaved float frames in, in any counts,
// cut into the encoder's frames with their times, packets out.
#ifndef TAMBORIX_TOOLS_FILE_AV_ENCODER_H
#define TAMBORIX_TOOLS_FILE_AV_ENCODER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/file/av_common.h"
#include "tools/file/codec_choice.h"

namespace tamborix {

// A packet ready for the muxer, its times in the encoder's time base.
using PacketTaker = std::function<void(AVPacket* packet)>;

class AvEncoder {
 public:
  // `firstTime` is the time of the first frame, in frames at `rate`;
  // `globalHeader` when the container keeps the codec's setup in its
  // header. Throws RunError when the encoder cannot be opened.
  AvEncoder(const EncoderChoice& choice, uint32_t rate, int64_t firstTime, bool globalHeader,
            const std::string& name);

  AVCodecContext* Context() const { return codec_.get(); }
  // The time of the first frame, when it is known only once decoding has
  // begun; before the first Push().
  void StartAt(int64_t firstTime) { next_ = firstTime; }
  // `count` interleaved frames; the packets they complete go to `take`.
  void Push(const float* frames, int64_t count, const PacketTaker& take);
  // The last frames (a short frame where the encoder takes one, else
  // padded with silence) and the encoder's delayed packets.
  void Finish(const PacketTaker& take);

 private:
  void EncodeFrame(const float* samples, int64_t frames, const PacketTaker& take);
  void Drain(const PacketTaker& take);
  std::string name_;
  CodecPtr codec_;
  SwrPtr swr_;
  FramePtr frame_;
  PacketPtr packet_;
  int channels_;
  int64_t frameSize_;
  std::vector<float> pending_;  // interleaved frames not yet encoded
  int64_t next_;                // the time of the next frame to encode
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_ENCODER_H
