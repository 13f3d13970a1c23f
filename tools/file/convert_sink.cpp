/*
 * Passes a float stream on to the next sink, first mixed to the output's channel count and then
 * resampled, each step only where the Conversion asks for it. The caller fills the buffer and
 * calls Take; Take mixes, resamples and leaves delivery to Pass, which cuts the result into
 * chunks. The resampler keeps frames back between calls, so when the rates differ Finish has to
 * follow the last Take, or the end of the stream is lost.
 */
#include "tools/file/convert_sink.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "loudness/errors.h"

namespace tamborix {

namespace {

// One resampler for a run: libsoxr's at its highest quality where FFmpeg
// has it, else libswresample's own. Null where neither can be made.
SwrContext* MakeResampler(int channels, uint32_t inRate, uint32_t outRate, const char** name) {
  for (const char* engine : {"soxr", "swr"}) {
    SwrContext* s = nullptr;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const int made = swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(outRate),
                                         &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(inRate), 0,
                                         nullptr);
    av_channel_layout_uninit(&layout);
    if (made < 0 || s == nullptr) continue;
    // An FFmpeg without libsoxr fails in swr_init, not here; the context is then freed and the
    // loop goes round again with swr.
    av_opt_set(s, "resampler", engine, 0);
    if (std::string(engine) == "soxr") av_opt_set_int(s, "precision", 28, 0);
    if (swr_init(s) >= 0) {
      *name = engine;
      return s;
    }
    swr_free(&s);
  }
  return nullptr;
}

}  // namespace

const char* ResamplerName() {
  const char* name = "";
  SwrContext* s = MakeResampler(1, 44100, 48000, &name);
  swr_free(&s);
  return name;
}

ConvertSink::ConvertSink(StreamSink& next, const Conversion& conversion, int64_t chunkFrames)
    : next_(next),
      c_(conversion),
      chunkFrames_(chunkFrames),
      in_(static_cast<size_t>(chunkFrames) * conversion.inChannels),
      mixed_(static_cast<size_t>(chunkFrames) * conversion.outChannels) {
  if (c_.Resamples()) {
    // The mix comes before the resampler, so the context is made for outChannels on both sides.
    swr_ = MakeResampler(c_.outChannels, c_.inRate, c_.outRate, &resampler_);
    if (swr_ == nullptr) {
      throw RunError("cannot resample " + std::to_string(c_.inRate) + " Hz to " +
                     std::to_string(c_.outRate) + " Hz (libswresample)");
    }
    // Room for one chunk: 4800 frames from 44100 to 48000 Hz give 5224.5, rounded up to 5225, plus
    // 256 spare. Output beyond the room stays inside libswresample for a later call.
    const int64_t most = av_rescale_rnd(chunkFrames, c_.outRate, c_.inRate, AV_ROUND_UP) + 256;
    out_.resize(static_cast<size_t>(most) * c_.outChannels);
  }
}

ConvertSink::~ConvertSink() { swr_free(&swr_); }

void ConvertSink::Take(int64_t offset, int64_t frames) {
  const float* at = in_.data() + offset * c_.inChannels;
  const float* mixed = at;
  // Without gains the input goes on as it is, and as Pass copies outChannels samples a frame, the
  // two channel counts must then be equal.
  if (!c_.gains.empty()) {
    const int in = c_.inChannels, out = c_.outChannels;
    for (int64_t f = 0; f < frames; ++f) {
      for (int o = 0; o < out; ++o) {
        double sum = 0;
        for (int k = 0; k < in; ++k) sum += c_.gains[static_cast<size_t>(o) * in + k] * at[f * in + k];
        mixed_[f * out + o] = static_cast<float>(sum);
      }
    }
    mixed = mixed_.data();
  }
  if (swr_ == nullptr) {
    Pass(mixed, frames);
    return;
  }
  const uint8_t* src = reinterpret_cast<const uint8_t*>(mixed);
  uint8_t* dst = reinterpret_cast<uint8_t*>(out_.data());
  const int room = static_cast<int>(out_.size() / c_.outChannels);
  const int got = swr_convert(swr_, &dst, room, &src, static_cast<int>(frames));
  if (got < 0) throw RunError("libswresample could not resample the stream");
  Pass(out_.data(), got);
}

void ConvertSink::Finish() {
  if (swr_ == nullptr) return;
  uint8_t* dst = reinterpret_cast<uint8_t*>(out_.data());
  const int room = static_cast<int>(out_.size() / c_.outChannels);
  for (;;) {
    const int got = swr_convert(swr_, &dst, room, nullptr, 0);
    if (got <= 0) break;
    Pass(out_.data(), got);
  }
}

void ConvertSink::Pass(const float* frames, int64_t count) {
  while (count > 0) {
    // Resampling up gives more than one chunk holds: with chunkFrames_ at 4800, 5225 frames go on
    // as 4800 and then 425.
    const int64_t n = std::min(count, chunkFrames_);
    std::copy(frames, frames + n * c_.outChannels, next_.Buffer());
    next_.Take(0, n);
    frames += n * c_.outChannels;
    count -= n;
  }
}

}  // namespace tamborix
