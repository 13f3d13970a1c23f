// The summary of a batch: one row per input, appended to a CSV or JSON
// lines file as each file finishes, so that a spreadsheet or a job runner
// can read it during the batch and after a crash.
#ifndef TAMBORIX_TOOLS_SUMMARY_H
#define TAMBORIX_TOOLS_SUMMARY_H

#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace tamborix {

enum class SummaryFormat { kCsv, kJsonLines };

// Measured values are NaN when not measured; silence measures -inf.
struct SummaryRow {
  std::string input, output;
  std::string status;  // "ok", "failed", "skipped"
  std::string reason;  // why it failed, or warnings
  double durationSeconds;
  double inputIntegrated, outputIntegrated;  // LUFS
  double inputRange, outputRange;            // LU
  double inputTruePeak, outputTruePeak;      // dBTP
  double secondsTaken;
  int stream = -1;  // the leveled stream of a container file (a row each), -1 for a sound file
  // Delivery (a target, a ceiling, a preset): "met" or "missed", and the
  // margins inside (>= 0) or outside (< 0) each requirement; "" and NaN
  // without delivery (and the loudness margin without a target).
  std::string delivery;
  double loudnessMargin = std::numeric_limits<double>::quiet_NaN();  // LU
  double truePeakMargin = std::numeric_limits<double>::quiet_NaN();  // dB
};
// A row with every measured value NaN.
SummaryRow EmptySummaryRow();

// The column names, in order (the CSV header and the JSON keys).
const std::vector<std::string>& SummaryColumns();

// One line, ending in a newline. CSV quotes as RFC 4180 does (CsvField);
// JSON strings are the reports' (JsonString): they keep every byte of a file
// name, a byte that is not UTF-8 becoming the escape \udcXX of the byte (as
// Python's surrogateescape reads it).
std::string CsvLine(const std::vector<std::string>& fields);
std::string SummaryCsvLine(const SummaryRow& row);
std::string SummaryJsonLine(const SummaryRow& row);

// Throws UsageError unless the path ends in .csv or .jsonl.
SummaryFormat SummaryFormatFor(const std::string& path);

// The length of the whole rows at the start of a summary's text: all of it,
// or up to the end of the last whole row when a torn one follows.
size_t WholeRowsLength(const std::string& text, SummaryFormat format);

class SummaryWriter {
 public:
  // Opens the file for appending (a re-run adds its rows), with the CSV
  // header when the file is new or empty; a torn row at its end is removed
  // first (with a note). Throws RunError.
  explicit SummaryWriter(const std::string& path);
  ~SummaryWriter();
  SummaryWriter(const SummaryWriter&) = delete;
  SummaryWriter& operator=(const SummaryWriter&) = delete;
  // Appends one row in a single write, from any thread; a row that cannot
  // be written whole is taken back. Throws RunError.
  void Write(const SummaryRow& row);

 private:
  void RepairTail(size_t size);
  void Append(const std::string& line);
  std::string path_;
  SummaryFormat format_;
  int fd_ = -1;
  std::mutex mutex_;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_SUMMARY_H
