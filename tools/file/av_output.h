// A file written through libavformat under the tool's safe-writing rules:
// the muxer writes the temporary file of a PendingFile, which is moved into
// place only when complete.
#ifndef TAMBORIX_TOOLS_FILE_AV_OUTPUT_H
#define TAMBORIX_TOOLS_FILE_AV_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/file/av_common.h"

namespace tamborix {

class PendingFile;

// The muxer for an output name (by its extension), or null.
const AVOutputFormat* MuxerFor(const std::string& path);
// True for a muxer that holds no video (.m4a, .m4b, .mka, raw audio):
// only cover pictures go in beside the sound.
bool AudioOnly(const AVOutputFormat* muxer, const std::string& path);

class AvOutput {
 public:
  // Throws UsageError when no muxer writes `finalPath`'s type.
  explicit AvOutput(const std::string& finalPath);
  ~AvOutput();
  AvOutput(const AvOutput&) = delete;
  AvOutput& operator=(const AvOutput&) = delete;

  AVFormatContext* Context() const { return context_; }
  const AVOutputFormat* Muxer() const { return context_->oformat; }
  // A new stream; throws RunError.
  AVStream* AddStream();
  // Opens the temporary file and writes the header. Throws RunError.
  void Start(PendingFile& file);
  // A packet of output stream `index`, its times in `timeBase`, written in
  // the container's interleaving. Throws RunError.
  void Write(AVPacket* packet, int index, AVRational timeBase);
  // The trailer, and the file closed. Throws RunError.
  void Finish();
  // Whatever the libraries said of their writes, the finished file read
  // back must give every packet written, stream by stream. Throws RunError.
  void CheckWritten(const std::string& tempPath) const;

 private:
  std::string path_;
  AVFormatContext* context_ = nullptr;
  bool started_ = false;
  std::vector<int64_t> packets_;  // written, per stream
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_OUTPUT_H
