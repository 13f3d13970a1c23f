/*
 * Decodes one AC-3 or E-AC-3 stream only as far as its first frame and turns the mix levels
 * attached to that frame into decibels. It opens the file by path with an input and decoder of its
 * own, so a caller's place in the same file does not move. Another codec, a decoder that will not
 * open and a frame without levels all give the default DownmixLevels.
 */
#include "tools/file/av_downmix_levels.h"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/downmix_info.h>
}

#include "tools/file/av_input.h"

namespace tamborix {

namespace {

// Where a level is 0 (a surround left out), the downmix leaves it out too.
double ToDb(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : -INFINITY; }

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

DownmixLevels StreamDownmixLevels(const std::string& path, int index) {
  DownmixLevels levels;
  AvInput input(path);
  const AVStream* stream = input.Stream(index);
  const AVCodecID id = stream->codecpar->codec_id;
  if (id != AV_CODEC_ID_AC3 && id != AV_CODEC_ID_EAC3) return levels;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return levels;
  std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
      avcodec_open2(context.get(), codec, nullptr) < 0) {
    return levels;
  }
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  while (input.Read(packet.get())) {
    // Packets of other streams, refused packets and those that yield no frame yet are all passed
    // over.
    const bool ours = packet->stream_index == index &&
                      avcodec_send_packet(context.get(), packet.get()) >= 0;
    av_packet_unref(packet.get());
    if (!ours || avcodec_receive_frame(context.get(), frame.get()) < 0) continue;
    const AVFrameSideData* side = av_frame_get_side_data(frame.get(), AV_FRAME_DATA_DOWNMIX_INFO);
    if (side != nullptr && side->size >= sizeof(AVDownmixInfo)) {
      const auto* info = reinterpret_cast<const AVDownmixInfo*>(side->data);
      // A linear 0.5 becomes about -6.0 dB, and 0 becomes minus infinity.
      levels.centreDb = ToDb(info->center_mix_level);
      levels.surroundDb = ToDb(info->surround_mix_level);
      levels.fromFile = true;
    }
    // The first decoded frame settles it, with or without levels, so the rest of the file is not
    // read.
    break;
  }
  return levels;
}

}  // namespace tamborix
