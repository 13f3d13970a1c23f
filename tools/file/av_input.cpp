/*
 * Reads a container packet by packet and decodes an audio stream of it into interleaved floats. A
 * caller loops on AvInput::Read(), gives each packet to the AvDecoder of its stream, and ends with
 * a null packet to flush. Decode() passes each frame through Convert() to the taker. Errors that
 * FFmpeg logs gather in a per-thread counter, which Read() moves into the input's own tally for
 * Damage(). Damaged packets are counted and decoding goes on, while a change of rate or channel
 * count within the stream throws.
 */
#include "tools/file/av_input.h"

#include <sndfile.h>

#include <cstring>
#include <utility>

#include "tools/errors.h"

namespace tamborix {

AvInput::AvInput(const std::string& path) : path_(path) {
  QuietenFfmpegLog();
  AvCheck(avformat_open_input(&context_, path.c_str(), nullptr, nullptr), "cannot open " + path);
  const int found = avformat_find_stream_info(context_, nullptr);
  if (found < 0) {
    // A constructor that throws gets no destructor call, so the context is closed here before
    // AvCheck() throws.
    avformat_close_input(&context_);
    AvCheck(found, "cannot read the streams of " + path);
  }
  // The counter belongs to the thread, not the file: clearing it drops what opening logged and
  // what earlier work left, so Damage() covers reading only.
  FfmpegComplaints::OfThisThread().Clear();
}

AvInput::~AvInput() { avformat_close_input(&context_); }

std::vector<int> AvInput::AudioStreams() const {
  std::vector<int> audio;
  for (int i = 0; i < Streams(); ++i) {
    if (Stream(i)->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio.push_back(i);
  }
  return audio;
}

bool AvInput::Read(AVPacket* packet) {
  // The result is kept until the complaints are collected, so that those of the last, failing read
  // are counted too.
  const int got = av_read_frame(context_, packet);
  // What FFmpeg complained of since the last read (the demuxer's, and the
  // decoders' of the packets before) belongs to this file.
  FfmpegComplaints& c = FfmpegComplaints::OfThisThread();
  if (c.count > 0) {
    // Only the first complaint's text is kept; later ones add to the count.
    if (complaints_.count == 0) complaints_.first = c.first;
    complaints_.count += c.count;
    c.Clear();
  }
  if (got >= 0) return true;
  // A plain end of file leaves readError_ empty, which is how a caller tells it from a broken
  // read.
  if (got != AVERROR_EOF) readError_ = AvErrorText(got);
  return false;
}

// One complaint reads as 1 fault ("text"), three as 3 faults ("text", ...), with the text of the
// first.
std::string AvInput::Damage() const {
  const FfmpegComplaints& c = complaints_;
  if (c.count == 0) return "";
  return std::to_string(c.count) + (c.count == 1 ? " fault" : " faults") + " (\"" + c.first +
         (c.count == 1 ? "\")" : "\", ...)");
}

int64_t AvInput::FramesOf(int index, uint32_t rate) const {
  const AVStream* s = Stream(index);
  // AV_NOPTS_VALUE is negative, so an unknown duration fails this test and the whole file's
  // duration stands in. A duration of 90000 in a time base of 1/90000 is one second, or 48000
  // frames at 48 kHz.
  if (s->duration > 0) return av_rescale_q(s->duration, s->time_base, {1, static_cast<int>(rate)});
  if (context_->duration > 0) {
    return av_rescale_q(context_->duration, AV_TIME_BASE_Q, {1, static_cast<int>(rate)});
  }
  return 0;
}

int64_t AvInput::StatedFrames(int index, uint32_t rate) const {
  const AVStream* s = Stream(index);
  // The demuxer of the MP4 family has a list of names that begins with "mov,". Other containers
  // give 0 even where they have a duration, unlike FramesOf(), whose answer may be an estimate.
  const bool exact = std::strncmp(context_->iformat->name, "mov,", 4) == 0;
  if (!exact || s->duration <= 0 || s->duration == AV_NOPTS_VALUE) return 0;
  return av_rescale_q(s->duration, s->time_base, {1, static_cast<int>(rate)});
}

// Opens the file and probes its streams in full, so it costs as much as constructing an AvInput; a
// failure to open counts as no audio.
bool AvReadsAudio(const std::string& path) {
  try {
    AvInput input(path);
    return !input.AudioStreams().empty();
  } catch (const RunError&) {
    return false;
  }
}

namespace {

// FFmpeg's speakers as libsndfile names them; 0 for one it has no name for.
int SndfileSpeaker(AVChannel channel) {
  switch (channel) {
    case AV_CHAN_FRONT_LEFT: return SF_CHANNEL_MAP_LEFT;
    case AV_CHAN_FRONT_RIGHT: return SF_CHANNEL_MAP_RIGHT;
    case AV_CHAN_FRONT_CENTER: return SF_CHANNEL_MAP_CENTER;
    case AV_CHAN_LOW_FREQUENCY: return SF_CHANNEL_MAP_LFE;
    case AV_CHAN_BACK_LEFT: return SF_CHANNEL_MAP_REAR_LEFT;
    case AV_CHAN_BACK_RIGHT: return SF_CHANNEL_MAP_REAR_RIGHT;
    case AV_CHAN_BACK_CENTER: return SF_CHANNEL_MAP_REAR_CENTER;
    case AV_CHAN_SIDE_LEFT: return SF_CHANNEL_MAP_SIDE_LEFT;
    case AV_CHAN_SIDE_RIGHT: return SF_CHANNEL_MAP_SIDE_RIGHT;
    case AV_CHAN_FRONT_LEFT_OF_CENTER: return SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER;
    case AV_CHAN_FRONT_RIGHT_OF_CENTER: return SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER;
    case AV_CHAN_TOP_CENTER: return SF_CHANNEL_MAP_TOP_CENTER;
    case AV_CHAN_TOP_FRONT_LEFT: return SF_CHANNEL_MAP_TOP_FRONT_LEFT;
    case AV_CHAN_TOP_FRONT_RIGHT: return SF_CHANNEL_MAP_TOP_FRONT_RIGHT;
    case AV_CHAN_TOP_FRONT_CENTER: return SF_CHANNEL_MAP_TOP_FRONT_CENTER;
    case AV_CHAN_TOP_BACK_LEFT: return SF_CHANNEL_MAP_TOP_REAR_LEFT;
    case AV_CHAN_TOP_BACK_RIGHT: return SF_CHANNEL_MAP_TOP_REAR_RIGHT;
    case AV_CHAN_TOP_BACK_CENTER: return SF_CHANNEL_MAP_TOP_REAR_CENTER;
    default: return 0;
  }
}

}  // namespace

AvDecoder::AvDecoder(const AVStream* stream, const std::string& name)
    : name_(name), frame_(NewFrame()) {
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) {
    throw RunError(name + ": this FFmpeg has no decoder for " +
                   avcodec_get_name(stream->codecpar->codec_id));
  }
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_) throw RunError("out of memory for a decoder");
  AvCheck(avcodec_parameters_to_context(codec_.get(), stream->codecpar), name);
  // The decoder needs the packets' time base to work with their timestamps, and it must be set
  // before the decoder is opened.
  codec_->pkt_timebase = stream->time_base;
  AvCheck(avcodec_open2(codec_.get(), decoder, nullptr), name + ": cannot open its decoder");
  timeBase_ = stream->time_base;
  rate_ = codec_->sample_rate;
  // A stream that gives only a channel count gets FFmpeg's default layout for it, so that the
  // resampler has a definite layout to work with.
  if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec_->ch_layout.nb_channels == 0) {
    av_channel_layout_default(&layout_, codec_->ch_layout.nb_channels);
  } else {
    av_channel_layout_copy(&layout_, &codec_->ch_layout);
  }
  if (rate_ <= 0 || layout_.nb_channels <= 0) {
    throw RunError(name + ": its rate or channel count is not known");
  }
}

std::vector<int> AvDecoder::Speakers() const {
  if (layout_.nb_channels < 2 || layout_.order != AV_CHANNEL_ORDER_NATIVE) return {};
  std::vector<int> map;
  for (int k = 0; k < layout_.nb_channels; ++k) {
    const int speaker = SndfileSpeaker(av_channel_layout_channel_from_index(&layout_, k));
    // One speaker without a libsndfile name discards the whole map, since a partial one would no
    // longer match the channels by position.
    if (speaker == 0) return {};
    map.push_back(speaker);
  }
  return map;
}

void AvDecoder::Decode(const AVPacket* packet, const FrameTaker& take) {
  const int sent = avcodec_send_packet(codec_.get(), packet);
  // A refused packet is counted, but the loop below still runs to collect frames the decoder has
  // ready. A failed flush just ends the call. EOF comes from sending after a flush and is not
  // counted.
  if (sent < 0 && sent != AVERROR_EOF) {
    if (packet == nullptr) return;
    ++refused_;
  }
  for (;;) {
    const int got = avcodec_receive_frame(codec_.get(), frame_.get());
    // Frames are taken until the decoder asks for more, which leaves it room for the next packet.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    if (got < 0) {
      ++refused_;
      return;
    }
    Convert(frame_.get(), take);
    av_frame_unref(frame_.get());
  }
}

void AvDecoder::Convert(const AVFrame* frame, const FrameTaker& take) {
  // The resampler and the sizes below are built on the first rate and channel count, so a change
  // cannot be carried through.
  if (frame->sample_rate != rate_ || frame->ch_layout.nb_channels != layout_.nb_channels) {
    throw RunError(name_ + " changes from " + std::to_string(rate_) + " Hz and " +
                   std::to_string(layout_.nb_channels) + " channels to " +
                   std::to_string(frame->sample_rate) + " Hz and " +
                   std::to_string(frame->ch_layout.nb_channels) + " within the stream; the "
                   "leveler takes one rate and channel count per stream");
  }
  if (!started_) {
    started_ = true;
    const int64_t t = frame->best_effort_timestamp;
    // The first frame alone sets the time, even when it has none and firstTime_ stays 0. A
    // timestamp of 21 in milliseconds at 48000 Hz gives frame 1008.
    if (t != AV_NOPTS_VALUE) firstTime_ = av_rescale_q(t, timeBase_, {1, rate_});
  }
  // The sample format, unlike the rate, may change between frames; the resampler is then rebuilt
  // for the new one.
  if (!swr_ || swrFormat_ != frame->format) {
    SwrContext* s = nullptr;
    AvCheck(swr_alloc_set_opts2(&s, &layout_, AV_SAMPLE_FMT_FLT, rate_, &layout_,
                                static_cast<AVSampleFormat>(frame->format), rate_, 0, nullptr),
            name_ + ": cannot convert its samples");
    swr_.reset(s);
    AvCheck(swr_init(swr_.get()), name_ + ": cannot convert its samples");
    swrFormat_ = frame->format;
  }
  const int n = frame->nb_samples;
  converted_.resize(static_cast<size_t>(n) * layout_.nb_channels);
  uint8_t* out = reinterpret_cast<uint8_t*>(converted_.data());
  const int done = swr_convert(swr_.get(), &out, n, const_cast<const uint8_t**>(frame->extended_data), n);
  AvCheck(done, name_ + ": cannot convert its samples");
  // The buffer is reused for the next frame, so the taker must use or copy the samples before it
  // returns.
  take(converted_.data(), done);
}

}  // namespace tamborix
