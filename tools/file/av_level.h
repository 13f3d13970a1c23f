// A file leveled through FFmpeg's libraries: every audio stream (or the
// one --audio-stream names) decoded, leveled through a tech object of its
// own in the tool's chunked loop and encoded; every other stream copied
// packet for packet, with the chapters, tags, languages, dispositions and
// times; one read of the input, everything checked before anything is
// written, the output moved into place only when complete.
#ifndef TAMBORIX_TOOLS_FILE_AV_LEVEL_H
#define TAMBORIX_TOOLS_FILE_AV_LEVEL_H

#include <string>

#include "tools/level_job.h"

namespace tamborix {

// True when the job goes through FFmpeg: OUTPUT is a type libsndfile does
// not write but a muxer does, or INPUT a regular file libsndfile does not
// read but libavformat does.
bool LevelsThroughFfmpeg(const LevelJob& job);
// True when INPUT is a regular file libsndfile does not recognise but
// libavformat reads, with an audio stream.
bool LeftToFfmpeg(const std::string& input);
// True when `path` names a type only FFmpeg writes (.mp4, .m4a, .mkv, ...).
bool IsContainerOutput(const std::string& path);

// The run of such a job (the command line's checks already made).
LevelOutcome LevelContainerFile(const LevelJob& job, const BeforeCommit& beforeCommit);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_LEVEL_H
