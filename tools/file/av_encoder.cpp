/*
 * Turns float frames that arrive in any counts into encoder packets. Push() gathers them in
 * pending_ and passes whole encoder frames to EncodeFrame(), which converts the samples, stamps
 * the time and sends them; Drain() then hands on the packets that are ready. Finish() encodes the
 * remainder and flushes the encoder, so it comes last and only once. Timestamps come from next_
 * alone, which advances by the frames encoded, so a gap in the input does not show in them.
 */
#include "tools/file/av_encoder.h"

#include <algorithm>

#include "tools/errors.h"

namespace tamborix {

namespace {

// Frames per encoder call for an encoder that takes any count (PCM, say).
constexpr int64_t kVariableFrameSize = 4096;

}  // namespace

AvEncoder::AvEncoder(const EncoderChoice& choice, uint32_t rate, int64_t firstTime,
                     bool globalHeader, const std::string& name)
    : name_(name), frame_(NewFrame()), packet_(NewPacket()), next_(firstTime) {
  codec_.reset(avcodec_alloc_context3(choice.encoder));
  if (!codec_) throw RunError("out of memory for an encoder");
  AVCodecContext* c = codec_.get();
  c->sample_rate = static_cast<int>(rate);
  // One tick is one frame, which lets next_ serve as the pts without rescaling.
  c->time_base = {1, static_cast<int>(rate)};
  c->sample_fmt = choice.sampleFormat;
  AvCheck(av_channel_layout_copy(&c->ch_layout, &choice.layout), name);
  c->bit_rate = choice.bitRate;
  if (choice.bitsPerRawSample > 0) c->bits_per_raw_sample = choice.bitsPerRawSample;
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AvCheck(avcodec_open2(c, choice.encoder, nullptr),
          name + ": cannot open the " + choice.encoder->name + " encoder");
  channels_ = c->ch_layout.nb_channels;
  const bool anyCount = (choice.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
  frameSize_ = c->frame_size > 0 && !anyCount ? c->frame_size : kVariableFrameSize;
  // Rate and layout are the same on both sides, so only the sample format changes and each call
  // gives as many frames as it takes.
  SwrContext* s = nullptr;
  AvCheck(swr_alloc_set_opts2(&s, &c->ch_layout, c->sample_fmt, c->sample_rate, &c->ch_layout,
                              AV_SAMPLE_FMT_FLT, c->sample_rate, 0, nullptr),
          name + ": cannot convert its samples");
  swr_.reset(s);
  AvCheck(swr_init(swr_.get()), name + ": cannot convert its samples");
}

void AvEncoder::Push(const float* frames, int64_t count, const PacketTaker& take) {
  pending_.insert(pending_.end(), frames, frames + count * channels_);
  const int64_t have = static_cast<int64_t>(pending_.size()) / channels_;
  int64_t used = 0;
  // With frames of 1024, 1000 pending and 500 pushed, have is 1500: one frame is encoded and 476
  // stay for the next call.
  for (; have - used >= frameSize_; used += frameSize_) {
    EncodeFrame(pending_.data() + used * channels_, frameSize_, take);
  }
  pending_.erase(pending_.begin(), pending_.begin() + used * channels_);
}

void AvEncoder::EncodeFrame(const float* samples, int64_t frames, const PacketTaker& take) {
  AVFrame* f = frame_.get();
  // The encoder may still hold a reference to the last frame's buffer, so the frame lets go of it
  // and gets a new one below.
  av_frame_unref(f);
  f->nb_samples = static_cast<int>(frames);
  f->format = codec_->sample_fmt;
  f->sample_rate = codec_->sample_rate;
  AvCheck(av_channel_layout_copy(&f->ch_layout, &codec_->ch_layout), name_);
  AvCheck(av_frame_get_buffer(f, 0), name_ + ": out of memory for a frame");
  const uint8_t* in = reinterpret_cast<const uint8_t*>(samples);
  AvCheck(swr_convert(swr_.get(), f->extended_data, f->nb_samples, &in, f->nb_samples),
          name_ + ": cannot convert its samples");
  f->pts = next_;
  next_ += frames;
  AvCheck(avcodec_send_frame(codec_.get(), f), name_ + ": the encoder failed");
  Drain(take);
}

void AvEncoder::Drain(const PacketTaker& take) {
  for (;;) {
    const int got = avcodec_receive_packet(codec_.get(), packet_.get());
    // EAGAIN means the encoder wants more input, EOF that the flush is complete; neither is an
    // error.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    AvCheck(got, name_ + ": the encoder failed");
    take(packet_.get());
    av_packet_unref(packet_.get());
  }
}

void AvEncoder::Finish(const PacketTaker& take) {
  const int64_t left = static_cast<int64_t>(pending_.size()) / channels_;
  if (left > 0) {
    const bool shortLast = (codec_->codec->capabilities &
                            (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0 ||
                           frameSize_ == kVariableFrameSize;
    const int64_t frames = shortLast ? left : frameSize_;
    // For an encoder that needs whole frames, 476 left of 1024 gain 548 frames of zeros. For one
    // that takes a short frame the size does not change.
    pending_.resize(static_cast<size_t>(frames) * channels_, 0.0f);
    EncodeFrame(pending_.data(), frames, take);
    pending_.clear();
  }
  // A null frame starts the flush. It is sent even when nothing was pending, since the encoder may
  // still hold delayed packets.
  AvCheck(avcodec_send_frame(codec_.get(), nullptr), name_ + ": the encoder failed");
  Drain(take);
}

}  // namespace tamborix
