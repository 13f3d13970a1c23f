// The encoder of a leveled stream: the input's codec, rate, layout and bit
// rate where the output container takes the codec and a non-experimental
// encoder exists for it here; otherwise the container's default, or what
// --codec and --bitrate ask for. Every refusal names the option that helps
// and comes before anything is written.
#ifndef TAMBORIX_TOOLS_FILE_CODEC_CHOICE_H
#define TAMBORIX_TOOLS_FILE_CODEC_CHOICE_H

#include <cstdint>
#include <string>

#include "tools/file/av_common.h"
#include "tools/file/container_request.h"
#include "tools/settings.h"

namespace tamborix {

struct EncoderChoice {
  const AVCodec* encoder = nullptr;
  int64_t bitRate = 0;  // 0: the encoder's own (lossless and PCM)
  AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
  int bitsPerRawSample = 0;
  AVChannelLayout layout{};  // the input's, or one of as many channels the encoder takes
  bool layoutChanged = false;
};

// What is encoded from: the input stream's codec, bit rate and sample
// format, and the decoded rate and layout.
struct EncoderSource {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int64_t bitRate = 0;
  int sampleFormat = -1;
  int bitsPerRawSample = 0;
  uint32_t rate = 0;
  const AVChannelLayout* layout = nullptr;
};

// `container` is the output's muxer, `output` its name for messages,
// `stream` the leveled stream's. Throws UsageError.
EncoderChoice ChooseEncoder(const AVOutputFormat* container, const std::string& output,
                            const EncoderSource& source, const ContainerRequest& request,
                            const std::string& stream);

// --format where the chosen encoder has sample formats to choose from: the
// integer depth of FLAC and ALAC (pcm16 or pcm24), the PCM codec of that
// format (pcm_s24le ...). A lossy encoder has none: the note to say, else
// "". Throws UsageError for a depth the codec or the container cannot hold.
std::string ApplySampleFormat(SampleFormat format, const AVOutputFormat* container,
                              const std::string& output, const std::string& stream,
                              EncoderChoice* choice);

// The encoder the tool uses for a codec: the first non-experimental one
// of a preference (libmp3lame for MP3, libopus, libvorbis, the native
// AC-3 ...), else any non-experimental one; null when there is none.
const AVCodec* PreferredEncoder(AVCodecID codec);

// True when the container tells players to skip the priming an encoder
// puts before the first sound (MP4's edit list, Opus's pre-skip and
// Matroska's CodecDelay for Opus); FFmpeg's other muxers here do not.
bool MarksPriming(const AVOutputFormat* container, AVCodecID codec);

// True when the container can hold the codec (libavformat's answer; a
// container that cannot tell is taken at its word when writing).
bool ContainerHolds(const AVOutputFormat* container, AVCodecID codec);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_CODEC_CHOICE_H
