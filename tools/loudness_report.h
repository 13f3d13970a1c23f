// The loudness reports of the tool: a table for people, a JSON document for
// programs, of one or more measured files (the measurement itself:
// loudness/meter/loudness_meter.h).
#ifndef TAMBORIX_TOOLS_LOUDNESS_REPORT_H
#define TAMBORIX_TOOLS_LOUDNESS_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "loudness/meter/loudness_meter.h"

namespace tamborix {

// One measured file for the report.
struct ReportEntry {
  std::string role;  // "input", "output" or "" (measure)
  std::string path;
  int channels = 0;
  uint32_t rate = 0;
  int64_t frames = 0;
  Loudness loudness;
  int stream = -1;  // the stream of a container file (ffprobe's index), -1 for a sound file
};

std::string TextReport(const std::vector<ReportEntry>& entries);
// The warning that names the samples of `e` that were not finite, or "".
std::string NonFiniteWarning(const ReportEntry& e);
// `extra` is inserted verbatim as further members of the top-level object
// (already formatted as `"key": value` pairs, comma-separated), or empty.
std::string JsonReport(const std::vector<ReportEntry>& entries, bool asPair,
                       const std::string& extra);
std::string JsonString(const std::string& s);
// Writes a report and flushes it; throws RunError when it could not be
// written whole (a full disk, a closed standard output).
void WriteReport(const std::string& text, std::FILE* out);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_LOUDNESS_REPORT_H
