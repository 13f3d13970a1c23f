/*
 * Turns FFmpeg's error codes, failed allocations and log lines into the tool's own errors and
 * text. After QuietenFfmpegLog() has run, FFmpeg's log lines no longer reach stderr but collect in
 * a record kept per thread. The tool's notes and warnings still go to stderr, unless the calling
 * thread holds a HushedMessages.
 */
#include "tools/file/av_common.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tools/errors.h"

namespace tamborix {

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

// Zero and positive codes pass, as FFmpeg signals failure only with negative ones.
void AvCheck(int code, const std::string& what) {
  if (code < 0) throw RunError(what + ": " + AvErrorText(code));
}

PacketPtr NewPacket() {
  PacketPtr p(av_packet_alloc());
  if (!p) throw RunError("out of memory for a packet");
  return p;
}

FramePtr NewFrame() {
  FramePtr f(av_frame_alloc());
  if (!f) throw RunError("out of memory for a frame");
  return f;
}

std::string StreamName(const AVStream* stream, const std::string& file) {
  const char* codec = avcodec_get_name(stream->codecpar->codec_id);
  const char* type = av_get_media_type_string(stream->codecpar->codec_type);
  std::string kind = type ? type : "data";
  if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) kind = "cover picture";
  if (kind == "subtitle") kind = "subtitles";
  return "stream " + std::to_string(stream->index) + " (" + codec + " " + kind + ") of " + file;
}

namespace {

void KeepComplaint(void* source, int level, const char* format, va_list args) {
  // FFmpeg's levels rise as severity falls, and a custom callback must filter for itself:
  // av_log_set_level() binds only the default one.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 0;  // no "[matroska,webm @ 0x...]" before the text
  av_log_format_line2(source, level, format, args, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  FfmpegComplaints& c = FfmpegComplaints::OfThisThread();
  // Later complaints are only counted, so `first` stays the earliest since the count was 0.
  if (c.count++ == 0) c.first = text;
}

}  // namespace

namespace {

thread_local bool hushed = false;

}  // namespace

void ContainerNote(const std::string& text) {
  if (!hushed) std::fprintf(stderr, "tamborix: note: %s\n", text.c_str());
}

void ContainerWarning(const std::string& text) {
  if (!hushed) std::fprintf(stderr, "tamborix: warning: %s\n", text.c_str());
}

// Saving the earlier state lets these nest: an inner one restores true, and only the outermost
// lets messages through again.
HushedMessages::HushedMessages() : before_(hushed) { hushed = true; }
HushedMessages::~HushedMessages() { hushed = before_; }

FfmpegComplaints& FfmpegComplaints::OfThisThread() {
  thread_local FfmpegComplaints complaints;
  return complaints;
}

void QuietenFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(KeepComplaint);
  });
}

}  // namespace tamborix
