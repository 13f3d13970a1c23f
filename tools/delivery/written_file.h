// The last pass of delivery for an encoder that moves peaks: the file as
// written, decoded and measured again.
#ifndef TAMBORIX_TOOLS_DELIVERY_WRITTEN_FILE_H
#define TAMBORIX_TOOLS_DELIVERY_WRITTEN_FILE_H

#include <string>

#include "loudness/delivery/delivery_passes.h"
#include "tools/loudness_report.h"

namespace tamborix {

// Measures the written file at `path` again, for a lossy output whose
// decoded peaks and loudness differ from what was encoded: the verdict and
// the report's output entry (if given) then tell what the file holds.
// Throws RunError.
void MeasureWrittenFile(const std::string& path, const PassFeed& feed, DeliveryOutcome* delivery,
                        ReportEntry* output);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DELIVERY_WRITTEN_FILE_H
