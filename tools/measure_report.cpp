#include "tools/measure_report.h"

namespace tamborix {

std::string MeasureReport(ReportKind kind, const std::vector<ReportEntry>& entries,
                          const DeliverySpec& spec, bool* failed) {
  std::vector<Verdict> verdicts;
  *failed = false;
  for (const ReportEntry& e : entries) {
    verdicts.push_back(Judge(spec, e.loudness));
    if (spec.active && !verdicts.back().Pass()) *failed = true;
  }
  std::string s;
  if (kind == ReportKind::kCsv) {
    s = MeasureCsvHeader(spec);
    for (size_t i = 0; i < entries.size(); ++i) s += MeasureCsvRow(entries[i], spec, verdicts[i]);
  } else if (kind == ReportKind::kJson) {
    std::string extra;
    if (spec.active) {
      extra = "  \"verdicts\": [";
      for (size_t i = 0; i < entries.size(); ++i) {
        std::string v = VerdictJson(spec, verdicts[i]);
        v.insert(1, "\"file\": " + JsonString(entries[i].path) + ", ");
        extra += (i ? ", " : "") + v;
      }
      extra += "]";
    }
    s = JsonReport(entries, false, extra);
  } else {
    s = TextReport(entries);
    if (spec.active) {
      for (size_t i = 0; i < entries.size(); ++i) {
        s += entries[i].path + VerdictLine(spec, verdicts[i]);
      }
    }
  }
  return s;
}

}  // namespace tamborix
