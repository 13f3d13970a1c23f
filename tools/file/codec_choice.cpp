/*
 * Picks the FFmpeg encoder of one leveled stream together with its bit rate, sample format and
 * channel layout. ChooseEncoder settles the encoder first, since the checks of rate and layout and
 * the choice of format and bit rate all read that encoder's own tables. ApplySampleFormat then
 * works on the finished choice and may still replace a PCM encoder by another. What cannot be met
 * ends in a UsageError. In the helpers a null table of an encoder means that it states no limits.
 */
#include "tools/file/codec_choice.h"

#include <cstring>

#include "tools/errors.h"
#include "tools/file/audio_file.h"

namespace tamborix {

namespace {

// The encoders preferred where FFmpeg has several for a codec.
constexpr const char* kPreferred[] = {"libmp3lame", "libopus", "libvorbis", "aac",   "ac3",
                                      "eac3",       "alac",    "flac",      "mp2",   "wmav2"};

// Default bit rates where the input gives none (bits per second).
constexpr int64_t kAacPerPair = 128000;
constexpr int64_t kOpusPerPair = 96000;
// The two AC-3 rates are for the whole stream, unlike the rates per pair above.
constexpr int64_t kAc3Stereo = 192000;
constexpr int64_t kAc3Surround = 448000;

bool Experimental(const AVCodec* c) { return (c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) != 0; }

bool Named(const AVOutputFormat* f, const char* name) {
  // A muxer's name may list several ("mov,mp4,..." for demuxers; muxers have one).
  return std::strcmp(f->name, name) == 0;
}

// Decides both the default codec and MarksPriming, so a name added here changes both.
bool Mp4Family(const AVOutputFormat* f) {
  for (const char* n : {"mp4", "mov", "ipod", "3gp", "3g2", "psp", "ismv", "f4v"}) {
    if (Named(f, n)) return true;
  }
  return false;
}

// A codec without a descriptor counts as lossy and so is given a bit rate.
bool Lossless(AVCodecID codec) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec);
  return d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) != 0;
}

// The codec the container takes when it cannot hold the input's.
AVCodecID ContainerDefault(const AVOutputFormat* f, AVCodecID input) {
  if (Mp4Family(f)) return AV_CODEC_ID_AAC;
  if (Named(f, "webm")) return AV_CODEC_ID_OPUS;
  if (Named(f, "matroska")) return Lossless(input) ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC;
  // This may be AV_CODEC_ID_NONE for a muxer without audio; ChooseEncoder tests for it.
  return f->audio_codec;
}

// An odd channel counts as a whole pair: 5 channels make (5 + 1) / 2 = 3 pairs, so AAC gets
// 384000. Mono would get a full pair's rate too, which is why DefaultBitRate halves it before
// coming here.
int64_t PerPair(int64_t rate, int channels) { return rate * ((channels + 1) / 2); }

int64_t DefaultBitRate(AVCodecID codec, int channels) {
  switch (codec) {
    case AV_CODEC_ID_AAC: return channels == 1 ? kAacPerPair / 2 : PerPair(kAacPerPair, channels);
    case AV_CODEC_ID_OPUS:
      return channels == 1 ? kOpusPerPair / 2 : PerPair(kOpusPerPair, channels);
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
      // No scaling by channels here: mono and stereo share one rate, and everything above shares
      // the other.
      return channels <= 2 ? kAc3Stereo : kAc3Surround;
    default: return 0;
  }
}

// The encoder --codec names: an encoder, or a codec whose preferred
// encoder is taken.
const AVCodec* RequestedEncoder(const std::string& name) {
  // Encoder names go first, so a name that is both an encoder and a codec, such as aac, gives
  // exactly that encoder. The type test lets the name of a video encoder fall through to a
  // refusal.
  const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
  if (c != nullptr && c->type == AVMEDIA_TYPE_AUDIO) return c;
  const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(name.c_str());
  if (d != nullptr && d->type == AVMEDIA_TYPE_AUDIO) {
    const AVCodec* p = PreferredEncoder(d->id);
    if (p != nullptr) return p;
    // Reached only when every encoder for the codec is experimental or there is none. An
    // experimental one is returned all the same, so that ChooseEncoder can refuse it with the more
    // exact message.
    c = avcodec_find_encoder(d->id);
    if (c != nullptr) return c;
  }
  return nullptr;
}

bool TakesRate(const AVCodec* c, uint32_t rate) {
  if (c->supported_samplerates == nullptr) return true;
  // The list ends with a rate of 0.
  for (const int* r = c->supported_samplerates; *r != 0; ++r) {
    if (static_cast<uint32_t>(*r) == rate) return true;
  }
  return false;
}

// Needs an encoder with a list of rates. The one caller comes here after TakesRate has said no,
// which it does only when there is a list.
std::string Rates(const AVCodec* c) {
  std::string s;
  for (const int* r = c->supported_samplerates; *r != 0; ++r) {
    s += (s.empty() ? "" : ", ") + std::to_string(*r);
  }
  return s + " Hz";
}

// The input's layout where the encoder takes it; else one the encoder
// takes with as many channels (5.1 with side speakers as 5.1 with back
// ones, say); false when there is none.
bool ChooseLayout(const AVCodec* c, const AVChannelLayout& input, AVChannelLayout* chosen,
                  bool* changed) {
  *changed = false;
  // Without a list the input's layout is passed on unchecked. A failed copy returns false, which
  // the caller reports like a layout that was not found.
  if (c->ch_layouts == nullptr) return av_channel_layout_copy(chosen, &input) == 0;
  for (const AVChannelLayout* l = c->ch_layouts; l->nb_channels != 0; ++l) {
    if (av_channel_layout_compare(l, &input) == 0) return av_channel_layout_copy(chosen, l) == 0;
  }
  // Only the channel count has to agree now, and the first such layout in the encoder's order
  // wins. The flag tells the caller that the speakers differ from the input's.
  for (const AVChannelLayout* l = c->ch_layouts; l->nb_channels != 0; ++l) {
    if (l->nb_channels == input.nb_channels) {
      *changed = true;
      return av_channel_layout_copy(chosen, l) == 0;
    }
  }
  return false;
}

// The input's sample format where the encoder takes it, else the first
// the encoder takes that holds as many bits, else its first.
AVSampleFormat ChooseSampleFormat(const AVCodec* c, int input) {
  if (c->sample_fmts == nullptr) return AV_SAMPLE_FMT_FLT;
  // A negative input means an unknown format: nothing matches in the first two passes, and with 0
  // bytes asked for the third takes the encoder's first format.
  const AVSampleFormat packed = input < 0 ? AV_SAMPLE_FMT_NONE
                                          : av_get_packed_sample_fmt(static_cast<AVSampleFormat>(input));
  const int bytes = input < 0 ? 0 : av_get_bytes_per_sample(packed);
  for (const AVSampleFormat* f = c->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == input) return *f;
  }
  // The same samples in the other arrangement, planar or packed: interleaved float finds the
  // planar float of an encoder that takes only that.
  for (const AVSampleFormat* f = c->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (av_get_packed_sample_fmt(*f) == packed) return *f;
  }
  // Compares storage size, not kind: a 2-byte input goes into a 4-byte format if that is the first
  // one wide enough. Float input to an encoder with 16-bit samples only finds nothing here and
  // gets the first format below.
  for (const AVSampleFormat* f = c->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (av_get_bytes_per_sample(*f) >= bytes) return *f;
  }
  return c->sample_fmts[0];
}

// FLAC's and ALAC's encoders here hold at most this many bits.
constexpr int kLosslessBits = 24;

// What --format asks an encoder for: its samples' (packed) format and
// their bits.
struct Wanted {
  AVSampleFormat sampleFormat;
  int bits;
};

Wanted WantedFor(SampleFormat format) {
  switch (format) {
    case SampleFormat::kPcm16: return {AV_SAMPLE_FMT_S16, 16};
    // FFmpeg has no 24-bit sample format, so these samples travel in 32-bit ones and only the bit
    // count tells them from pcm32.
    case SampleFormat::kPcm24: return {AV_SAMPLE_FMT_S32, 24};
    case SampleFormat::kPcm32: return {AV_SAMPLE_FMT_S32, 32};
    // 0 bits marks a floating-point format, which ApplySampleFormat refuses for lossless encoders
    // other than PCM.
    case SampleFormat::kFloat: return {AV_SAMPLE_FMT_FLT, 0};
    case SampleFormat::kDouble: return {AV_SAMPLE_FMT_DBL, 0};
    case SampleFormat::kDefault: break;
  }
  return {AV_SAMPLE_FMT_NONE, 0};
}

// Relies on the order of FFmpeg's codec ids, where the PCM codecs come first among audio and ADPCM
// follows.
bool IsPcm(AVCodecID id) { return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT; }

// The PCM codec of a wanted format, in the byte order of `like`.
AVCodecID PcmCodecFor(const Wanted& w, AVCodecID like) {
  const std::string name = avcodec_get_name(like);
  // The byte order is read from the end of the codec's name: pcm_s16be is big-endian, while
  // pcm_s16le and names without such an ending, like pcm_u8, give little-endian.
  const bool big = name.size() > 2 && name.compare(name.size() - 2, 2, "be") == 0;
  // Has to come before the lookup by sample format, which would see 32-bit samples and answer with
  // the 32-bit codec.
  if (w.bits == 24) return big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
  return av_get_pcm_codec(w.sampleFormat, big ? 1 : 0);
}

}  // namespace

// Expects a choice whose encoder is already set. A lossy encoder leaves the choice untouched and
// yields a note, PCM changes the codec itself, and other lossless encoders change only the sample
// format and depth. Both refusals are thrown before the choice is modified.
std::string ApplySampleFormat(SampleFormat format, const AVOutputFormat* container,
                              const std::string& output, const std::string& stream,
                              EncoderChoice* choice) {
  if (format == SampleFormat::kDefault) return "";
  const AVCodec* encoder = choice->encoder;
  const std::string asked = std::string("--format ") + SampleFormatName(format);
  if (!Lossless(encoder->id)) {
    return IgnoredFormatNote(format, output, std::string(encoder->name) + " for " + stream);
  }
  const Wanted w = WantedFor(format);
  if (IsPcm(encoder->id)) {
    const AVCodecID id = PcmCodecFor(w, encoder->id);
    const AVCodec* pcm = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    if (pcm == nullptr || !ContainerHolds(container, id)) {
      throw UsageError(asked + ": " + output + " cannot hold " + avcodec_get_name(id) + " (" +
                       stream + ")");
    }
    choice->encoder = pcm;
    choice->sampleFormat = pcm->sample_fmts[0];
    choice->bitsPerRawSample = w.bits == 24 ? 24 : 0;
    return "";
  }
  // Lets pcm16 and pcm24 through; pcm32 is too deep and the float formats have 0 bits.
  const bool held = w.bits > 0 && w.bits <= kLosslessBits;
  const AVSampleFormat* f = encoder->sample_fmts;
  // Compares packed forms, so an encoder that takes planar samples matches as well; the format
  // stored below is the encoder's own, planar or not.
  while (held && f != nullptr && *f != AV_SAMPLE_FMT_NONE &&
         av_get_packed_sample_fmt(*f) != w.sampleFormat) {
    ++f;
  }
  if (!held || f == nullptr || *f == AV_SAMPLE_FMT_NONE) {
    throw UsageError(asked + ": " + output + "'s " + encoder->name + " (for " + stream +
                     ") holds pcm16 or pcm24");
  }
  choice->sampleFormat = *f;
  choice->bitsPerRawSample = w.bits;
  return "";
}

const AVCodec* PreferredEncoder(AVCodecID codec) {
  for (const char* name : kPreferred) {
    const AVCodec* c = avcodec_find_encoder_by_name(name);
    // A preferred encoder may be absent from this FFmpeg build, hence the null test.
    if (c != nullptr && c->id == codec && !Experimental(c)) return c;
  }
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it)) {
    // The iteration yields decoders too, so each entry is tested for being an encoder.
    if (av_codec_is_encoder(c) && c->id == codec && !Experimental(c)) return c;
  }
  return nullptr;
}

bool MarksPriming(const AVOutputFormat* container, AVCodecID codec) {
  return Mp4Family(container) || codec == AV_CODEC_ID_OPUS;
}

bool ContainerHolds(const AVOutputFormat* container, AVCodecID codec) {
  // A negative answer is "not known" (raw muxers such as ac3 say nothing
  // of the codecs they take): then only the muxer's own codec is held.
  const int held = avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL);
  return held > 0 || (held < 0 && container->audio_codec == codec);
}

// The source's layout must not be null. An encoder named by the request is never exchanged for
// another: if it does not fit the container, rate or channels, the call throws.
EncoderChoice ChooseEncoder(const AVOutputFormat* container, const std::string& output,
                            const EncoderSource& source, const ContainerRequest& request,
                            const std::string& stream) {
  EncoderChoice choice;
  const char* inputCodec = avcodec_get_name(source.codec);
  const std::string helps = "; choose another with --codec (aac, ac3, eac3, flac, alac, libopus, "
                            "libmp3lame, ...)";
  // Remembers that no option named the encoder, so that later messages can explain where it came
  // from.
  bool byRule = request.codec.empty();
  if (!byRule) {
    choice.encoder = RequestedEncoder(request.codec);
    if (choice.encoder == nullptr) {
      throw UsageError("--codec " + request.codec + ": no audio encoder or codec of that name");
    }
    if (Experimental(choice.encoder)) {
      throw UsageError("--codec " + request.codec + ": this FFmpeg's encoder for it is "
                       "experimental, which the tool does not use");
    }
    if (!ContainerHolds(container, choice.encoder->id)) {
      throw UsageError("--codec " + request.codec + ": " + output + " cannot hold " +
                       avcodec_get_name(choice.encoder->id));
    }
  } else if (ContainerHolds(container, source.codec)) {
    choice.encoder = PreferredEncoder(source.codec);
    if (choice.encoder == nullptr) {
      throw UsageError(stream + " is " + inputCodec + ", which this FFmpeg has no encoder for " +
                       "other than an experimental one, or none" + helps);
    }
  } else {
    const AVCodecID fallback = ContainerDefault(container, source.codec);
    choice.encoder = fallback == AV_CODEC_ID_NONE ? nullptr : PreferredEncoder(fallback);
    if (choice.encoder == nullptr) {
      throw UsageError(output + " cannot hold " + inputCodec + " (" + stream + ") and has no " +
                       "default codec here" + helps);
    }
  }
  const std::string named = std::string(choice.encoder->name) +
                            (byRule ? " (" + output + "'s codec for " + stream + ")" : "");
  if (!TakesRate(choice.encoder, source.rate)) {
    throw UsageError(named + " does not take " + std::to_string(source.rate) + " Hz, only " +
                     Rates(choice.encoder) + helps);
  }
  if (!ChooseLayout(choice.encoder, *source.layout, &choice.layout, &choice.layoutChanged)) {
    throw UsageError(named + " does not take " + std::to_string(source.layout->nb_channels) +
                     " channels" + helps);
  }
  // A lossy encoder takes the leveled floats as they are where it can; a
  // lossless one the input's sample format.
  const bool lossy = !Lossless(choice.encoder->id);
  // Asking for float lets a lossy encoder get the samples without rounding to integers first,
  // whatever the input file held.
  choice.sampleFormat =
      ChooseSampleFormat(choice.encoder, lossy ? AV_SAMPLE_FMT_FLT : source.sampleFormat);
  choice.bitsPerRawSample = source.bitsPerRawSample;
  // A requested bit rate is passed over for a lossless encoder, whose rate stays 0.
  if (request.bitRate > 0 && lossy) {
    choice.bitRate = request.bitRate;
  } else if (lossy) {
    // The input's rate means something only for the same codec: a 320 kb/s stereo MP3 that becomes
    // AAC gets the default of 128000, while one that stays MP3 keeps 320000.
    choice.bitRate = choice.encoder->id == source.codec && source.bitRate > 0
                         ? source.bitRate
                         : DefaultBitRate(choice.encoder->id, source.layout->nb_channels);
  }
  return choice;
}

}  // namespace tamborix
