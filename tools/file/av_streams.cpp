/*
 * Carries the streams of an input container over into an output one. The StreamCopies constructor
 * works in two passes: the first decides which streams are kept and throws for those that must not
 * be lost, the second makes an output stream for each kept one and records its index. Leveled
 * streams get only tags and disposition there; AddEncoded fills in their codec parameters from the
 * encoder, which has to happen before the header is written. CopyChapters adds the container's own
 * tags and its chapters.
 */
#include "tools/file/av_streams.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/errors.h"
#include "tools/file/av_input.h"
#include "tools/file/av_output.h"
#include "tools/file/codec_choice.h"
#include "tools/file/gain_tags.h"

namespace tamborix {

namespace {

// Tags of a leveled stream that describe the old encoding, not the new.
constexpr const char* kEncodingTags[] = {"encoder", "ENCODER", "BPS", "NUMBER_OF_BYTES",
                                         "NUMBER_OF_FRAMES", "DURATION", "_STATISTICS_TAGS",
                                         "_STATISTICS_WRITING_APP", "_STATISTICS_WRITING_DATE_UTC"};

bool IsCover(const AVStream* s) { return (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

// A QuickTime chapter track: the muxer makes one anew from the chapters.
bool IsChapterTrack(const AVFormatContext* in, const AVStream* s) {
  // Without chapters in the input nothing would be made anew, so such a data stream is then
  // treated like the others and meets the ordinary checks.
  return in->nb_chapters > 0 && s->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
         s->codecpar->codec_id == AV_CODEC_ID_BIN_DATA;
}

bool Matroska(const AVOutputFormat* muxer) { return std::strcmp(muxer->name, "matroska") == 0; }

// The MP4 family writes a cover picture into its tags (covr), whatever its
// codec tables say; Matroska keeps one as an attachment; other containers
// say themselves.
bool HoldsCover(const AVOutputFormat* muxer, AVCodecID codec) {
  const bool image = codec == AV_CODEC_ID_PNG || codec == AV_CODEC_ID_MJPEG ||
                     codec == AV_CODEC_ID_BMP;
  for (const char* n : {"mp4", "mov", "ipod", "3gp", "3g2"}) {
    if (std::strcmp(muxer->name, n) == 0) return image;
  }
  if (Matroska(muxer)) return image || codec == AV_CODEC_ID_GIF || codec == AV_CODEC_ID_WEBP;
  // Only a firm yes counts. The query gives a negative value when the muxer cannot tell, and the
  // cover is then left out with a note.
  return avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) == 1;
}

// A cover picture into Matroska: an attachment holding the picture's bytes
// (its muxer would write the picture as a one-frame video track), which
// FFmpeg's Matroska reader gives back as a cover picture.
void CoverAsAttachment(const AVStream* in, AVStream* out) {
  const AVPacket& picture = in->attached_pic;
  AVCodecParameters* par = out->codecpar;
  par->codec_type = AVMEDIA_TYPE_ATTACHMENT;
  par->codec_id = in->codecpar->codec_id;
  // FFmpeg's parsers may read a little past the end of extradata, so it needs zeroed padding,
  // which `extradata_size` does not count. The buffer belongs to the output stream's parameters
  // and is freed with them.
  par->extradata = static_cast<uint8_t*>(av_mallocz(picture.size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) throw RunError("out of memory for a cover picture");
  std::memcpy(par->extradata, picture.data, picture.size);
  par->extradata_size = picture.size;
  const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
  const char* mime = d != nullptr && d->mime_types != nullptr ? d->mime_types[0] : "image/png";
  if (av_dict_get(out->metadata, "mimetype", nullptr, 0) == nullptr) {
    av_dict_set(&out->metadata, "mimetype", mime, 0);
  }
  // Tags copied from the input stream win over these defaults. A type of image/jpeg gives the name
  // cover.jpeg.
  if (av_dict_get(out->metadata, "filename", nullptr, 0) == nullptr) {
    const std::string ext = std::strchr(mime, '/') ? std::strchr(mime, '/') + 1 : "png";
    av_dict_set(&out->metadata, "filename", ("cover." + ext).c_str(), 0);
  }
  // The disposition copied from the input still marks the stream as an attached picture, which an
  // attachment is not.
  out->disposition = 0;
}

void Note(const std::string& text) { ContainerNote(text); }

// The codec tag where the output's container knows it for the codec, else
// 0 for the muxer to choose.
uint32_t CodecTagFor(const AVOutputFormat* muxer, const AVCodecParameters* par) {
  if (muxer->codec_tag == nullptr) return par->codec_tag;
  uint32_t tag = 0;
  // The old tag stays in two cases: the muxer's table gives it to this very codec, or the table
  // has no tag for the codec at all. Otherwise it belongs to another container's scheme, and
  // carrying it over could make the muxer refuse the stream.
  if (av_codec_get_id(muxer->codec_tag, par->codec_tag) == par->codec_id ||
      !av_codec_get_tag2(muxer->codec_tag, par->codec_id, &tag)) {
    return par->codec_tag;
  }
  return 0;
}

void Check(int code, const std::string& what) {
  if (code < 0) throw RunError(what + ": " + AvErrorText(code));
}

}  // namespace

// Keeps references to both `input` and `output`, which must therefore outlive this object.
StreamCopies::StreamCopies(const AvInput& input, AvOutput& output, const std::vector<int>& leveled,
                           const std::string& inputName, const std::string& outputName)
    : input_(input),
      output_(output),
      copied_(static_cast<size_t>(input.Streams()), false),
      outputIndex_(static_cast<size_t>(input.Streams()), -1) {
  const AVOutputFormat* muxer = output.Muxer();
  const bool audioOnly = AudioOnly(muxer, outputName);
  // The refusals first, all of them before any stream is made.
  std::vector<int> kept;
  for (int i = 0; i < input.Streams(); ++i) {
    const AVStream* s = input.Stream(i);
    const AVCodecParameters* par = s->codecpar;
    const std::string name = StreamName(s, inputName);
    // Leveled streams skip the tests below: those ask about the input's codec, while the output
    // will hold the encoder's.
    if (std::find(leveled.begin(), leveled.end(), i) != leveled.end()) {
      kept.push_back(i);
      continue;
    }
    if (IsChapterTrack(input.Context(), s)) continue;
    // A cover picture is a video stream to libavformat as well, so it has to be let past this
    // refusal.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !IsCover(s) && audioOnly) {
      throw UsageError(name + ": " + outputName + " holds no video; name OUTPUT .mp4, .mov or " +
                       ".mkv to keep it");
    }
    if (par->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
      if (!Matroska(muxer)) {
        throw UsageError(name + " cannot go into " + outputName + ", which holds no attachments; " +
                         "name OUTPUT .mkv to keep it");
      }
      kept.push_back(i);
      continue;
    }
    // A cover that does not fit costs only a note, where an ordinary stream that does not fit
    // stops the run.
    if (IsCover(s)) {
      if (HoldsCover(muxer, par->codec_id)) {
        kept.push_back(i);
      } else {
        Note(name + " is left out: " + outputName + " holds no cover picture of that kind");
      }
      continue;
    }
    if (par->codec_id == AV_CODEC_ID_NONE) {
      Note(name + " is left out: FFmpeg does not know its codec");
      continue;
    }
    // Only a firm no refuses here, the reverse of the cover test: when the muxer cannot tell, the
    // stream is kept, and writing the header settles it.
    if (avformat_query_codec(muxer, par->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
      throw UsageError(name + " cannot go into " + outputName + ", whose container does not " +
                       "hold " + avcodec_get_name(par->codec_id) + "; choose OUTPUT's type " +
                       "(.mkv holds nearly every stream)");
    }
    kept.push_back(i);
  }
  for (int i : kept) {
    const AVStream* in = input.Stream(i);
    AVStream* out = output.AddStream();
    // Streams left out take no number: with inputs 0, 1 and 2 and the middle one dropped, the map
    // becomes 0, -1, 1.
    outputIndex_[i] = out->index;
    const bool isLeveled = std::find(leveled.begin(), leveled.end(), i) != leveled.end();
    copied_[i] = !isLeveled;
    Check(av_dict_copy(&out->metadata, in->metadata, 0), "cannot copy the tags of " + inputName);
    out->disposition = in->disposition;
    if (isLeveled) {
      // A null value removes the entry from the dictionary.
      for (const char* tag : kEncodingTags) av_dict_set(&out->metadata, tag, nullptr, 0);
      const std::vector<std::string> gains = DropGainTags(&out->metadata);
      if (!gains.empty()) Note(GainTagsNote(gains, outputName));
      continue;
    }
    if (IsCover(in) && Matroska(muxer)) {
      CoverAsAttachment(in, out);
      copied_[i] = false;  // its picture is in the header
      continue;
    }
    Check(avcodec_parameters_copy(out->codecpar, in->codecpar), "cannot copy a stream");
    // Has to follow the copy of the parameters, which brings the input's tag along.
    out->codecpar->codec_tag = CodecTagFor(muxer, in->codecpar);
    // A hint to the muxer, which may settle on another time base when it writes the header.
    out->time_base = in->time_base;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
  }
}

int StreamCopies::AddEncoded(int index, const AVCodecContext* encoder) {
  // Good only for a stream the constructor kept, as it does every leveled one; for a stream left
  // out the index would be -1.
  AVStream* out = output_.Context()->streams[outputIndex_[index]];
  Check(avcodec_parameters_from_context(out->codecpar, encoder), "cannot set up a stream");
  out->time_base = encoder->time_base;
  return out->index;
}

void StreamCopies::CopyChapters() {
  const AVFormatContext* in = input_.Context();
  AVFormatContext* out = output_.Context();
  Check(av_dict_copy(&out->metadata, in->metadata, 0), "cannot copy the tags");
  const std::vector<std::string> gains = DropGainTags(&out->metadata);
  if (!gains.empty()) Note(GainTagsNote(gains, out->url));
  if (in->nb_chapters == 0) return;
  out->chapters = static_cast<AVChapter**>(av_calloc(in->nb_chapters, sizeof(AVChapter*)));
  if (out->chapters == nullptr) throw RunError("out of memory for the chapters");
  for (unsigned i = 0; i < in->nb_chapters; ++i) {
    const AVChapter* from = in->chapters[i];
    AVChapter* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (to == nullptr) throw RunError("out of memory for the chapters");
    // The chapter is attached and counted before its tags are copied, so a throw midway leaves
    // nothing behind that freeing the output context would miss.
    out->chapters[out->nb_chapters++] = to;
    to->id = from->id;
    // Start and end are counted in the chapter's own time base, so the three are copied together
    // and need no rescaling.
    to->time_base = from->time_base;
    to->start = from->start;
    to->end = from->end;
    Check(av_dict_copy(&to->metadata, from->metadata, 0), "cannot copy the chapters");
  }
}

int SndfileFormatOf(const AVStream* stream) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(stream->codecpar->codec_id);
  if (d == nullptr || (d->props & AV_CODEC_PROP_LOSSLESS) == 0) return 0;
  // The raw depth comes first because the coded one may be wider or unset. A raw depth of 16 gives
  // 16-bit PCM, while 20, 24 or an unknown depth gives 24-bit.
  const int bits = stream->codecpar->bits_per_raw_sample > 0
                       ? stream->codecpar->bits_per_raw_sample
                       : stream->codecpar->bits_per_coded_sample;
  // Folds planar formats onto packed ones, so planar float passes the float test below. That test
  // goes before the one on bits, which would turn float samples into 24-bit integers.
  const AVSampleFormat f = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(stream->codecpar->format));
  if (f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_DBL) return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  if (bits > 0 && bits <= 16) return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
}

}  // namespace tamborix
