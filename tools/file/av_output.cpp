/*
 * Writes a container through libavformat into a temporary file, then proves it by reading it back.
 * The calls go in order: construct, AddStream for each stream, Start, Write for the packets,
 * Finish, and CheckWritten on the closed file. Write keeps packet counts, whose sum CheckWritten
 * compares with what a fresh AvInput yields.
 */
#include "tools/file/av_output.h"

#include "tools/file/audio_file.h"
#include "tools/errors.h"
#include "tools/file/av_input.h"

namespace tamborix {

const AVOutputFormat* MuxerFor(const std::string& path) {
  QuietenFfmpegLog();
  const AVOutputFormat* f = av_guess_format(nullptr, path.c_str(), nullptr);
  // A muxer flagged AVFMT_NOFILE does its own output and could not be pointed at the temporary
  // file through `pb`.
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
  // Still open only when Finish did not close it; avformat_free_context leaves `pb` alone.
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
  if (packets_.size() <= static_cast<size_t>(index)) packets_.resize(index + 1, 0);
  ++packets_[index];
  // The muxer may change a stream's time base when the header is written, so times go into the one
  // it has now: 1024 in 1/48000 becomes 21 in 1/1000.
  av_packet_rescale_ts(packet, timeBase, context_->streams[index]->time_base);
  packet->pos = -1;
  AvCheck(av_interleaved_write_frame(context_, packet), "cannot write " + path_);
}

void AvOutput::Finish() {
  AvCheck(av_write_trailer(context_), "cannot complete " + path_);
  avio_flush(context_->pb);
  // Read before the close, which frees the I/O context, but checked after it, so the file is
  // closed on failure too.
  const int failed = context_->pb->error;
  AvCheck(avio_closep(&context_->pb), "cannot complete " + path_);
  AvCheck(failed, "cannot complete " + path_);
}

void AvOutput::CheckWritten(const std::string& tempPath) const {
  AvInput back(tempPath);
  int64_t read = 0;
  PacketPtr packet = NewPacket();
  while (back.Read(packet.get())) {
    ++read;
    av_packet_unref(packet.get());
  }
  int64_t written = 0;
  for (int64_t n : packets_) written += n;
  // A muxer may fold an encoder's last, empty packet into the one before
  // (FLAC's) or keep a picture in its header: one a stream is allowed.
  const int64_t slack = static_cast<int64_t>(packets_.size());
  // With two streams and 500 packets written, 498 read back pass and 497 throw.
  if (!back.ReadError().empty() || read + slack < written) {
    throw RunError(path_ + " reads back with " + std::to_string(read) + " of the " +
                   std::to_string(written) + " packets written" +
                   (back.ReadError().empty() ? "" : " (" + back.ReadError() + ")"));
  }
}

}  // namespace tamborix
