#include "tools/file/av_output.h"

#include "tools/file/audio_file.h"
#include "tools/errors.h"

namespace tamborix {

const AVOutputFormat* MuxerFor(const std::string& path) {
  QuietenFfmpegLog();
  const AVOutputFormat* f = av_guess_format(nullptr, path.c_str(), nullptr);
  if (f == nullptr || f->audio_codec == AV_CODEC_ID_NONE || (f->flags & AVFMT_NOFILE)) {
    return nullptr;
  }
  return f;
}

bool AudioOnly(const AVOutputFormat* muxer, const std::string& path) {
  const std::string ext = Extension(path);
  return muxer->video_codec == AV_CODEC_ID_NONE || ext == "m4a" || ext == "m4b" || ext == "mka";
}

AvOutput::AvOutput(const std::string& finalPath) : path_(finalPath) {
  const AVOutputFormat* muxer = MuxerFor(finalPath);
  if (muxer == nullptr) throw UsageError(finalPath + ": no muxer writes '." + Extension(finalPath) + "'");
  AvCheck(avformat_alloc_output_context2(&context_, muxer, nullptr, finalPath.c_str()),
          "cannot write " + finalPath);
}

AvOutput::~AvOutput() {
  if (context_ != nullptr && context_->pb != nullptr) avio_closep(&context_->pb);
  avformat_free_context(context_);
}

AVStream* AvOutput::AddStream() {
  AVStream* s = avformat_new_stream(context_, nullptr);
  if (s == nullptr) throw RunError("out of memory for a stream of " + path_);
  return s;
}

void AvOutput::Start(PendingFile& file) {
  AvCheck(avio_open(&context_->pb, file.TempPath().c_str(), AVIO_FLAG_WRITE),
          "cannot write " + path_);
  AvCheck(avformat_write_header(context_, nullptr), "cannot write " + path_);
  started_ = true;
}

void AvOutput::Write(AVPacket* packet, int index, AVRational timeBase) {
  packet->stream_index = index;
  av_packet_rescale_ts(packet, timeBase, context_->streams[index]->time_base);
  packet->pos = -1;
  AvCheck(av_interleaved_write_frame(context_, packet), "cannot write " + path_);
}

void AvOutput::Finish() {
  AvCheck(av_write_trailer(context_), "cannot complete " + path_);
  avio_flush(context_->pb);
  const int failed = context_->pb->error;
  AvCheck(avio_closep(&context_->pb), "cannot complete " + path_);
  AvCheck(failed, "cannot complete " + path_);
}

}  // namespace tamborix
