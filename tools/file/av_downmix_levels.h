// The downmix levels an AC-3 or E-AC-3 stream carries of its own (its
// centre and surround mix levels), which win over ITU-R BS.775's.
#ifndef TAMBORIX_TOOLS_FILE_AV_DOWNMIX_LEVELS_H
#define TAMBORIX_TOOLS_FILE_AV_DOWNMIX_LEVELS_H

#include <string>

#include "tools/file/downmix.h"

namespace tamborix {

// As FFmpeg's decoder reports them with the stream's first frame; the
// defaults for any other stream or where it carries none. Throws RunError.
DownmixLevels StreamDownmixLevels(const std::string& path, int index);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_DOWNMIX_LEVELS_H
