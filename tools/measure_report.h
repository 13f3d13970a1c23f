// The report of `tamborix measure`: the loudness of each file as a table,
// JSON or CSV, and, when requirements are given (a preset, a target or a
// ceiling), each file's verdict on them.
#ifndef TAMBORIX_TOOLS_MEASURE_REPORT_H
#define TAMBORIX_TOOLS_MEASURE_REPORT_H

#include <string>
#include <vector>

#include "loudness/delivery/delivery.h"
#include "tools/loudness_report.h"
#include "tools/settings.h"

namespace tamborix {

// A file that could not be measured, and why.
struct MeasureFailure {
  std::string file, error;
};

// The report for these files; *failed is set when a file fails a
// requirement. JSON lists `failures` too ("failures": file and error).
std::string MeasureReport(ReportKind kind, const std::vector<ReportEntry>& entries,
                          const DeliveryGoal& goal, bool* failed,
                          const std::vector<MeasureFailure>& failures = {});

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_MEASURE_REPORT_H
