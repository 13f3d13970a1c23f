// What the command line asks of a file written through FFmpeg: the codec
// and bit rate of the leveled streams, and which audio stream is leveled.
#ifndef TAMBORIX_TOOLS_FILE_CONTAINER_REQUEST_H
#define TAMBORIX_TOOLS_FILE_CONTAINER_REQUEST_H

#include <cstdint>
#include <functional>
#include <string>

namespace tamborix {

struct ContainerRequest {
  std::string codec;     // --codec: an encoder or codec name, "" for the rules
  int64_t bitRate = 0;   // --bitrate, in bits per second; 0 for the rules
  int audioStream = -1;  // --audio-stream: the one stream leveled (ffprobe's index), -1 for all
  bool Given() const { return !codec.empty() || bitRate > 0 || audioStream >= 0; }
};

// The extensions of the files with sound that FFmpeg reads and libsndfile
// does not, as a library walk finds them.
constexpr const char* kContainerExtensions[] = {
    "mp4", "m4a", "m4b", "m4v", "mov", "3gp", "3g2", "mkv", "mka", "webm", "aac",
    "adts", "ac3", "eac3", "ec3", "dts", "dtshd", "thd", "wma", "wmv", "asf", "ape",
    "mpc", "tta", "wv", "mpg", "mpeg", "ts", "m2ts", "mts", "vob", "avi", "flv", "amr"};

// Takes --codec, --bitrate and --audio-stream; false for any other option.
// Throws UsageError for a value out of range.
bool TakeContainerOption(const std::string& arg, const std::function<std::string()>& value,
                         ContainerRequest* request);

// The options' lines of the level command's help.
const char* ContainerHelp();

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_CONTAINER_REQUEST_H
