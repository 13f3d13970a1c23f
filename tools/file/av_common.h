// What every part of the FFmpeg path shares: the libraries' headers, their
// error codes as the tool's errors, and owners of their objects.
#ifndef TAMBORIX_TOOLS_FILE_AV_COMMON_H
#define TAMBORIX_TOOLS_FILE_AV_COMMON_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

namespace tamborix {

// FFmpeg's text for an error code.
std::string AvErrorText(int code);
// Throws RunError "`what`: reason" when `code` is an error.
void AvCheck(int code, const std::string& what);

struct AvPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AvFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvCodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using PacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using FramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, AvCodecFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

PacketPtr NewPacket();
FramePtr NewFrame();

// "stream 1 (aac audio) of NAME", for messages.
std::string StreamName(const AVStream* stream, const std::string& file);

// FFmpeg's own log is for its developers: the tool says what went wrong
// in its own words. The errors the libraries log are kept, per thread,
// for the tool's warnings; nothing of theirs reaches standard error.
void QuietenFfmpegLog();

// The container path's notes and warnings on stderr. A run that is done
// again (delivery's second writing pass) says them once: its repeat is
// hushed, on this thread.
void ContainerNote(const std::string& text);
void ContainerWarning(const std::string& text);
class HushedMessages {
 public:
  HushedMessages();
  ~HushedMessages();
  HushedMessages(const HushedMessages&) = delete;
  HushedMessages& operator=(const HushedMessages&) = delete;

 private:
  bool before_;
};

// The errors FFmpeg logged on this thread since the last Clear().
struct FfmpegComplaints {
  int count = 0;
  std::string first;  // the first, without its source's prefix
  static FfmpegComplaints& OfThisThread();
  void Clear() { *this = {}; }
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_COMMON_H
