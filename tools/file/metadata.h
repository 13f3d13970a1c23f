// The input's metadata carried into the output: what libsndfile reads and
// writes (string tags, the BWF bext and cart chunks, cue points, the
// instrument chunk) through libsndfile, and the tags and embedded pictures
// of FLAC, Ogg (Vorbis, Opus) and MP3 through TagLib, which reads and
// writes the full Vorbis comment and ID3v2 sets where libsndfile knows ten
// strings. What the output's format cannot hold is named in the notes.
#ifndef TAMBORIX_TOOLS_METADATA_H
#define TAMBORIX_TOOLS_METADATA_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/file/audio_file.h"

namespace tamborix {

// Before the first frame is written. Returns what the output cannot keep.
std::vector<std::string> CopySoundFileMetadata(const SoundFileReader& in, SoundFileWriter& out,
                                               const std::string& outPath);

// After the output is complete under its temporary name `outTemp`. Throws
// RunError when the tags cannot be written. Returns what the output cannot
// keep.
// `channelMask`, when not 0, is written as the WAVEFORMATEXTENSIBLE_CHANNEL_MASK
// tag (FLAC and Ogg outputs), the channel map of formats without a header
// field for it; the input's own such tag is not copied.
std::vector<std::string> CopyTags(const SoundFileReader& in, const std::string& outTemp,
                                  const std::string& outPath, int outFormat,
                                  uint32_t channelMask = 0);

// True when an MP3 file states its length (a Xing, Info or VBRI header);
// without one libsndfile's frame count is an estimate from the file's size.
bool Mp3StatesItsLength(const std::string& path);

// The WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag of a FLAC or Ogg file, 0 when
// it has none.
uint32_t ChannelMaskTag(const std::string& path, int format);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_METADATA_H
