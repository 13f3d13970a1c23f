// The streams of a container file written again: which input streams go
// into the output and where, the copied ones' parameters, tags, languages
// and dispositions, the leveled ones' places among them, and the chapters.
// A stream the output cannot hold is refused here, before anything is
// written.
#ifndef TAMBORIX_TOOLS_FILE_AV_STREAMS_H
#define TAMBORIX_TOOLS_FILE_AV_STREAMS_H

#include <string>
#include <vector>

#include "tools/file/av_common.h"

namespace tamborix {

class AvInput;
class AvOutput;

class StreamCopies {
 public:
  // Plans every stream of `input` into `output` (the `leveled` ones to be
  // encoded) in input order. Throws UsageError, naming the stream, for one
  // the output cannot hold.
  StreamCopies(const AvInput& input, AvOutput& output, const std::vector<int>& leveled,
               const std::string& inputName, const std::string& outputName);

  bool Copied(int index) const { return copied_[index]; }
  int OutputIndex(int index) const { return outputIndex_[index]; }
  // The encoder's parameters for leveled input stream `index`; its output
  // stream's index.
  int AddEncoded(int index, const AVCodecContext* encoder);
  // The container's tags and chapters.
  void CopyChapters();

 private:
  const AvInput& input_;
  AvOutput& output_;
  std::vector<bool> copied_;
  std::vector<int> outputIndex_;  // -1 for a stream left out
};

// libsndfile's format of a WAV holding what the stream's samples hold
// (16 or 24 bits, float), or 0 for a lossy stream: the default of a sound
// file written from it.
int SndfileFormatOf(const AVStream* stream);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_STREAMS_H
