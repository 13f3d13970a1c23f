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

// Takes --codec, --bitrate and --audio-stream; false for any other option.
// Throws UsageError for a value out of range.
bool TakeContainerOption(const std::string& arg, const std::function<std::string()>& value,
                         ContainerRequest* request);

// The options' lines of the level command's help.
const char* ContainerHelp();

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_CONTAINER_REQUEST_H
