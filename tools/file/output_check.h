// The last look at an output before it is committed: read back as a reader
// of it will read it, it must give every frame that was written. Formats
// whose header states a length that a cut-off file still claims (FLAC, the
// lossy ones, whose tags TagLib rewrites) are decoded to their end; PCM
// formats are checked against their header and size.
#ifndef TAMBORIX_TOOLS_FILE_OUTPUT_CHECK_H
#define TAMBORIX_TOOLS_FILE_OUTPUT_CHECK_H

#include <cstdint>
#include <string>

namespace tamborix {

// `path` is the temporary file, `shown` the output's name for the message,
// `format` its libsndfile format. Throws RunError when it does not give
// `frames` frames back.
void CheckWrittenFile(const std::string& path, const std::string& shown, int format,
                      int64_t frames);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_OUTPUT_CHECK_H
