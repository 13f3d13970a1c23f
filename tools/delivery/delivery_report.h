// What delivery did and found, as the tool's reports print it: the text
// lines, the JSON members and the CSV rows.
#ifndef TAMBORIX_TOOLS_DELIVERY_DELIVERY_REPORT_H
#define TAMBORIX_TOOLS_DELIVERY_DELIVERY_REPORT_H

#include <string>

#include "loudness/delivery/delivery.h"
#include "tools/loudness_report.h"

namespace tamborix {

// The report's "delivery" line (ending in a newline) and its JSON member.
std::string DeliveryLine(const DeliveryOutcome& outcome);
std::string DeliveryJson(const DeliveryOutcome& outcome);

// measure --preset: a verdict line per file and the JSON member.
std::string VerdictLine(const DeliveryGoal& goal, const Verdict& verdict);
std::string VerdictJson(const DeliveryGoal& goal, const Verdict& verdict);

// The CSV reports, a header and one row per file.
std::string MeasureCsvHeader(const DeliveryGoal& goal);
std::string MeasureCsvRow(const ReportEntry& entry, const DeliveryGoal& goal,
                          const Verdict& verdict);
std::string LevelCsvHeader();
std::string LevelCsvRow(const ReportEntry& input, const ReportEntry& output,
                        const DeliveryOutcome* outcome);
std::string CsvField(const std::string& text);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DELIVERY_DELIVERY_REPORT_H
