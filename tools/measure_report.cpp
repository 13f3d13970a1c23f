/*
 * Judges each measured file against the delivery goal and renders the results, together with the
 * files that could not be measured, as one string in CSV, JSON or text. The verdicts are computed
 * first, in the order of the entries, and each format then looks them up by the same index. A file
 * that could not be measured does not set *failed, which speaks only of missed requirements.
 */
#include "tools/measure_report.h"

#include <algorithm>

#include "tools/delivery/delivery_report.h"

namespace tamborix {

std::string MeasureReport(ReportKind kind, const std::vector<ReportEntry>& entries,
                          const DeliveryGoal& goal, bool* failed,
                          const std::vector<MeasureFailure>& failures) {
  std::vector<Verdict> verdicts;
  *failed = false;
  for (const ReportEntry& e : entries) {
    verdicts.push_back(Judge(goal, e.loudness));
    if (goal.active && !verdicts.back().Pass()) *failed = true;
  }
  std::string s;
  if (kind == ReportKind::kCsv) {
    // The last column, `error`, is empty for a file measured; a file that
    // could not be measured has its name and the error, its other cells empty.
    std::string header = MeasureCsvHeader(goal);
    // The header ends in a newline, so the new column goes in just before its last character; the
    // rows below get their empty error cell the same way.
    header.insert(header.size() - 1, ",error");
    // One comma fewer than the header has, because the failure row adds the last one itself. A
    // header "file,a,b,error" has 3 commas, so blank is ",," and the row becomes "name,,,reason".
    const std::string blank(std::count(header.begin(), header.end(), ',') - 1, ',');
    s = header;
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string row = MeasureCsvRow(entries[i], goal, verdicts[i]);
      s += row.insert(row.size() - 1, ",");
    }
    for (const MeasureFailure& f : failures) {
      s += CsvField(f.file) + blank + "," + CsvField(f.error) + "\n";
    }
  } else if (kind == ReportKind::kJson) {
    std::string extra;
    if (goal.active) {
      extra = "  \"verdicts\": [";
      for (size_t i = 0; i < entries.size(); ++i) {
        std::string v = VerdictJson(goal, verdicts[i]);
        // Position 1 is just behind the object's opening brace, which makes the file name its
        // first member.
        v.insert(1, "\"file\": " + JsonString(entries[i].path) + ", ");
        extra += (i ? ", " : "") + v;
      }
      extra += "]";
    }
    if (!failures.empty()) {
      extra += std::string(extra.empty() ? "" : ",\n") + "  \"failures\": [";
      for (size_t i = 0; i < failures.size(); ++i) {
        extra += std::string(i ? ", " : "") + "{\"file\": " + JsonString(failures[i].file) +
                 ", \"error\": " + JsonString(failures[i].error) + "}";
      }
      extra += "]";
    }
    s = JsonReport(entries, false, extra);
  } else {
    if (!entries.empty()) s = TextReport(entries);
    if (goal.active) {
      for (size_t i = 0; i < entries.size(); ++i) {
        s += entries[i].path + VerdictLine(goal, verdicts[i]);
      }
    }
    for (const MeasureFailure& f : failures) s += f.file + ": not measured: " + f.error + "\n";
  }
  return s;
}

}  // namespace tamborix
