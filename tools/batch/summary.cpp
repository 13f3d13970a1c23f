/*
 * Turns summary rows into CSV or JSON lines and appends them to a file that may already hold rows
 * of earlier runs. The SummaryWriter constructor chooses the format from the file's extension,
 * cuts off a torn last row and writes the header into an empty CSV; after that each Write formats
 * a row and hands it to Append, which holds the mutex. Columns are matched by position alone:
 * SummaryColumns, Fields and the value list in SummaryJsonLine must keep the same order.
 */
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
#include "tools/file/write_error.h"

namespace tamborix {

namespace {

// Decimals of the loudness values and of the times in a row.
constexpr int kDecimals = 3;

std::string Number(double v) {
  // An unmeasured value becomes an empty CSV field, and silence stays visible as "-inf"; -14.25 is
  // written as "-14.250".
  if (std::isnan(v)) return "";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", kDecimals, v);
  return buffer;
}

// JSON has no infinity, so silence becomes null here, as an unmeasured value does.
std::string JsonValue(double v) { return std::isfinite(v) ? Number(v) : "null"; }

// SummaryJsonLine reads entries of this list by index (0 to 3, 12 and 13), so a new column before
// those shifts them.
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
          r.stream >= 0 ? std::to_string(r.stream) : "",
          r.delivery,
          Number(r.loudnessMargin),
          Number(r.truePeakMargin)};
}

}  // namespace

SummaryRow EmptySummaryRow() {
  // SummaryRow gives initial values only to the stream and the two margins. The other numbers are
  // undefined in a row not started from here.
  const double none = std::numeric_limits<double>::quiet_NaN();
  SummaryRow row;
  row.durationSeconds = row.inputIntegrated = row.outputIntegrated = none;
  row.inputRange = row.outputRange = row.inputTruePeak = row.outputTruePeak = none;
  row.secondsTaken = none;
  return row;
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
                                                   "stream",
                                                   "delivery",
                                                   "target_margin_lu",
                                                   "true_peak_margin_db"};
  return columns;
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  // WholeRowsLength finds the end of a row by this CRLF, so the two must change together.
  return line + "\r\n";
}

std::string SummaryCsvLine(const SummaryRow& row) { return CsvLine(Fields(row)); }

std::string SummaryJsonLine(const SummaryRow& row) {
  const std::vector<std::string> fields = Fields(row);
  const std::vector<std::string>& columns = SummaryColumns();
  // Each column as JSON: a string, a number, or null for an empty one.
  const auto text = [&](size_t i) { return fields[i].empty() ? "null" : JsonString(fields[i]); };
  const auto number = [](double v) { return JsonValue(v); };
  // Numbers come from the row and not from `fields`, whose text may be "-inf" or empty. The stream
  // is the exception: its digits are already valid JSON.
  const std::vector<std::string> values = {
      text(0), text(1), text(2), text(3), number(row.durationSeconds),
      number(row.inputIntegrated), number(row.outputIntegrated), number(row.inputRange),
      number(row.outputRange), number(row.inputTruePeak), number(row.outputTruePeak),
      number(row.secondsTaken), row.stream >= 0 ? fields[12] : "null", text(13),
      number(row.loudnessMargin), number(row.truePeakMargin)};
  std::string line = "{";
  for (size_t i = 0; i < columns.size(); ++i) {
    line += (i ? ", \"" : "\"") + columns[i] + "\": " + values[i];
  }
  return line + "}\n";
}

SummaryFormat SummaryFormatFor(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  // The comparison is case-sensitive: "run.CSV" is refused.
  if (ext == ".csv") return SummaryFormat::kCsv;
  if (ext == ".jsonl") return SummaryFormat::kJsonLines;
  throw UsageError("--summary " + path + ": name a .csv or a .jsonl file");
}

size_t WholeRowsLength(const std::string& text, SummaryFormat format) {
  if (format == SummaryFormat::kJsonLines) {
    // JSON strings escape their line breaks: a row ends at each one.
    const size_t end = text.rfind('\n');
    // For two characters, a newline and a torn "{", this gives 3.
    return end == std::string::npos ? 0 : end + 1;
  }
  // A CSV row ends at a CRLF outside quotes (a quoted name may hold one).
  size_t whole = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A doubled quote inside a quoted field flips this twice and so leaves the state as it was.
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && text[i] == '\n' && i > 0 && text[i - 1] == '\r') whole = i + 1;
  }
  return whole;
}

SummaryWriter::SummaryWriter(const std::string& path)
    : path_(path), format_(SummaryFormatFor(path)) {
  // Read access is for RepairTail; with O_APPEND each write lands at the current end, also after
  // the file has been cut.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  struct stat s {};
  if (fd_ < 0 || fstat(fd_, &s) != 0) {
    throw RunError("cannot write the summary " + path + ": " + std::strerror(errno));
  }
  // Before the header check: a file holding only a torn header is cut to nothing and then gets a
  // new one.
  RepairTail(static_cast<size_t>(s.st_size));
  if (format_ == SummaryFormat::kCsv && lseek(fd_, 0, SEEK_END) == 0) {
    Append(CsvLine(SummaryColumns()));
  }
}

void SummaryWriter::RepairTail(size_t size) {
  // A run stopped mid-row (a full disk before this mend, a kill, a crash)
  // leaves a torn row; a row appended to it would be read as one with it.
  std::string text(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd_, text.data() + got, size - got, static_cast<off_t>(got));
    // Interrupted by a signal before any byte was read; try the same range again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  const size_t whole = WholeRowsLength(text, format_);
  // The usual case: the text ends with a whole row, or is empty, and the file stays as it is.
  if (whole == text.size()) return;
  if (ftruncate(fd_, static_cast<off_t>(whole)) != 0) {
    throw RunError("cannot repair the summary " + path_ + ": " + std::strerror(errno));
  }
  std::fprintf(stderr, "tamborix: note: the summary %s ended in a torn row (%zu bytes), "
               "removed before this run's rows\n", path_.c_str(), text.size() - whole);
}

SummaryWriter::~SummaryWriter() {
  if (fd_ >= 0) close(fd_);
}

void SummaryWriter::Write(const SummaryRow& row) {
  Append(format_ == SummaryFormat::kCsv ? SummaryCsvLine(row) : SummaryJsonLine(row));
}

void SummaryWriter::Append(const std::string& line) {
  // Held across the seek, the writes and the cut, so no other thread's row can lie beyond `before`
  // when the file is cut back.
  const std::lock_guard<std::mutex> lock(mutex_);
  const off_t before = lseek(fd_, 0, SEEK_END);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = write(fd_, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 bytes also counts as a failure; retrying it could loop forever.
    if (put <= 0) {
      // Saved first, as ftruncate may overwrite errno.
      const int error = put < 0 ? errno : 0;
      // Whole rows only: what part of this one was written is taken back.
      if (done > 0 && before >= 0 && ftruncate(fd_, before) != 0) {
        throw RunError("cannot write the summary " + path_ + ": " + WriteErrorText(error) +
                       ", and its last row is torn: " + std::strerror(errno));
      }
      throw RunError("cannot write the summary " + path_ + ": " + WriteErrorText(error));
    }
    // A short write is not yet an error: the loop goes on with the rest of the row.
    done += static_cast<size_t>(put);
  }
}

}  // namespace tamborix
