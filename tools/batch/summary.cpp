#include "tools/batch/summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "loudness/delivery/delivery.h"
#include "tools/delivery/delivery_report.h"
#include "tools/errors.h"
#include "tools/loudness_report.h"

namespace tamborix {

namespace {

// Decimals of the loudness values and of the times in a row.
constexpr int kDecimals = 3;

std::string Number(double v) {
  if (std::isnan(v)) return "";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", kDecimals, v);
  return buffer;
}

std::string JsonValue(double v) { return std::isfinite(v) ? Number(v) : "null"; }

std::vector<std::string> Fields(const SummaryRow& r) {
  return {r.input,
          r.output,
          r.status,
          r.reason,
          Number(r.durationSeconds),
          Number(r.inputIntegrated),
          Number(r.outputIntegrated),
          Number(r.inputRange),
          Number(r.outputRange),
          Number(r.inputTruePeak),
          Number(r.outputTruePeak),
          Number(r.secondsTaken),
          r.stream >= 0 ? std::to_string(r.stream) : ""};
}

}  // namespace

SummaryRow EmptySummaryRow() {
  const double none = std::numeric_limits<double>::quiet_NaN();
  return SummaryRow{"", "", "", "", none, none, none, none, none, none, none, none};
}

const std::vector<std::string>& SummaryColumns() {
  static const std::vector<std::string> columns = {"input",
                                                   "output",
                                                   "status",
                                                   "reason",
                                                   "duration_s",
                                                   "input_lufs",
                                                   "output_lufs",
                                                   "input_lra_lu",
                                                   "output_lra_lu",
                                                   "input_true_peak_dbtp",
                                                   "output_true_peak_dbtp",
                                                   "seconds_taken",
                                                   "stream"};
  return columns;
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  return line + "\r\n";
}

std::string SummaryCsvLine(const SummaryRow& row) { return CsvLine(Fields(row)); }

std::string SummaryJsonLine(const SummaryRow& row) {
  const std::vector<std::string> fields = Fields(row);
  const std::vector<std::string>& columns = SummaryColumns();
  const double numbers[] = {row.durationSeconds, row.inputIntegrated, row.outputIntegrated,
                            row.inputRange,      row.outputRange,     row.inputTruePeak,
                            row.outputTruePeak,  row.secondsTaken};
  constexpr size_t kTextColumns = 4;
  constexpr size_t kNumberColumns = sizeof numbers / sizeof numbers[0];
  std::string line = "{";
  for (size_t i = 0; i < kTextColumns + kNumberColumns; ++i) {
    line += (i ? ", \"" : "\"") + columns[i] + "\": ";
    line +=
        i < kTextColumns ? JsonString(fields[i]) : JsonValue(numbers[i - kTextColumns]);
  }
  line += ", \"" + columns.back() + "\": " + (row.stream >= 0 ? fields.back() : "null");
  return line + "}\n";
}

SummaryFormat SummaryFormatFor(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  if (ext == ".csv") return SummaryFormat::kCsv;
  if (ext == ".jsonl") return SummaryFormat::kJsonLines;
  throw UsageError("--summary " + path + ": name a .csv or a .jsonl file");
}

SummaryWriter::SummaryWriter(const std::string& path)
    : path_(path), format_(SummaryFormatFor(path)) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  struct stat s {};
  if (fd_ < 0 || fstat(fd_, &s) != 0) {
    throw RunError("cannot write the summary " + path + ": " + std::strerror(errno));
  }
  if (format_ == SummaryFormat::kCsv && s.st_size == 0) Append(CsvLine(SummaryColumns()));
}

SummaryWriter::~SummaryWriter() {
  if (fd_ >= 0) close(fd_);
}

void SummaryWriter::Write(const SummaryRow& row) {
  Append(format_ == SummaryFormat::kCsv ? SummaryCsvLine(row) : SummaryJsonLine(row));
}

void SummaryWriter::Append(const std::string& line) {
  const std::lock_guard<std::mutex> lock(mutex_);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = write(fd_, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw RunError("cannot write the summary " + path_ + ": " + std::strerror(errno));
    done += static_cast<size_t>(put);
  }
}

}  // namespace tamborix
