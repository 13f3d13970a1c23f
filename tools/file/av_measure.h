// The loudness of each audio stream of a file libavformat reads, in one
// read of the file.
#ifndef TAMBORIX_TOOLS_FILE_AV_MEASURE_H
#define TAMBORIX_TOOLS_FILE_AV_MEASURE_H

#include <string>
#include <vector>

#include "tools/loudness_report.h"

namespace tamborix {

// One entry per audio stream, naming the stream where there are several.
// Throws RunError.
std::vector<ReportEntry> MeasureContainerFile(const std::string& path, bool quiet);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_AV_MEASURE_H
