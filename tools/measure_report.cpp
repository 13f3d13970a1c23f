#include "tools/measure_report.h"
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
    s = MeasureCsvHeader(goal);
    for (size_t i = 0; i < entries.size(); ++i) s += MeasureCsvRow(entries[i], goal, verdicts[i]);
  } else if (kind == ReportKind::kJson) {
    std::string extra;
    if (goal.active) {
      extra = "  \"verdicts\": [";
      for (size_t i = 0; i < entries.size(); ++i) {
        std::string v = VerdictJson(goal, verdicts[i]);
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
    s = TextReport(entries);
    if (goal.active) {
      for (size_t i = 0; i < entries.size(); ++i) {
        s += entries[i].path + VerdictLine(goal, verdicts[i]);
      }
    }
  }
  return s;
}

}  // namespace tamborix
