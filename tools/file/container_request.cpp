/*
 * Reads the command line options for container outputs into a ContainerRequest, one option per
 * call, and holds their help text. Numbers are checked for form and range here, while codec names
 * are only checked for being there.
 */
#include "tools/file/container_request.h"

#include <cerrno>
#include <cstdlib>

#include "tools/errors.h"

namespace tamborix {

namespace {

// The bit rates --bitrate takes, in kb/s.
constexpr long kLowestKbps = 6;
constexpr long kHighestKbps = 1536;
constexpr int kHighestStream = 1023;

long WholeNumber(const std::string& option, const std::string& text, long lowest, long highest) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The end test refuses trailing characters, as in 12x or 1.5.
  if (text.empty() || *end != '\0' || errno == ERANGE || v < lowest || v > highest) {
    throw UsageError(option + " " + text + ": accepted: a whole number from " +
                     std::to_string(lowest) + " to " + std::to_string(highest));
  }
  return v;
}

}  // namespace

// Returns false, with the request untouched and value not called, for an option that is not one of
// these, so the caller can try it elsewhere.
bool TakeContainerOption(const std::string& arg, const std::function<std::string()>& value,
                         ContainerRequest* request) {
  if (arg == "--codec") {
    request->codec = value();
    if (request->codec.empty()) throw UsageError("--codec needs a codec or encoder name");
  } else if (arg == "--bitrate") {
    std::string text = value();
    // "192k" is how ffmpeg users write it.
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) text.pop_back();
    // The range is checked in kb/s, then stored in bits per second: 192k becomes 192 and then
    // 192000.
    request->bitRate = 1000 * WholeNumber("--bitrate", text, kLowestKbps, kHighestKbps);
  } else if (arg == "--audio-stream") {
    request->audioStream =
        static_cast<int>(WholeNumber("--audio-stream", value(), 0, kHighestStream));
  } else {
    return false;
  }
  return true;
}

// The default codecs and bit rates named in this text are set in codec_choice.cpp and have to
// change together with it.
const char* ContainerHelp() {
  return R"(
Containers through FFmpeg (MP4, M4A, M4B, MOV, 3GP, MKV, MKA, WebM, ADTS AAC,
AC-3, E-AC-3, DTS, WMA, ...): every audio stream is leveled, each through a
leveler of its own; video, subtitles, attachments, cover pictures, chapters,
tags, languages and dispositions are copied as they are.
  --audio-stream N     level only stream N (ffprobe's index); the other
                       audio streams are copied as they are
  --codec NAME         the leveled streams' encoder or codec (aac, ac3,
                       eac3, flac, alac, libopus, libvorbis, libmp3lame, mp2,
                       wmav2, pcm_s16le, ...) [the input's where OUTPUT holds
                       it; else AAC for MP4, Opus for WebM, FLAC (lossless
                       input) or AAC for Matroska]
  --bitrate KBPS       the lossy encoders' bit rate in kb/s [the input's;
                       else AAC 128 and Opus 96 per channel pair, AC-3 and
                       E-AC-3 192 for stereo and 448 for 5.1]
)";
}

}  // namespace tamborix
