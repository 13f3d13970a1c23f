/*
 * Remembers finished outputs across runs in an append-only text file. The constructor loads the
 * file into finished_, Finished compares an entry with the output on disk, and Add appends a line.
 * Add does not touch finished_, so Finished answers from what was recorded before this object was
 * made, and needs no lock. Each line holds size, seconds, nanoseconds and the path in hexadecimal.
 */
#include "tools/batch/batch_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/errors.h"
#include "tools/file/write_error.h"

namespace tamborix {

namespace {

// Paths are written as hexadecimal bytes: any byte a name may hold, in a
// line with no quoting to get wrong.
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

bool FromHex(const std::string& hex, std::string* text) {
  if (hex.size() % 2 != 0) return false;
  text->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const auto digit = [](char c) {
      // Lower case only, as Hex writes it; any other character gives -1 and rejects the line.
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *text += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

bool OutputRecord::StampOf(const std::string& path, Stamp* stamp) {
  struct stat s {};
  // lstat does not follow links, so a link at the output's path has no stamp and never counts as
  // finished.
  if (lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  *stamp = {static_cast<int64_t>(s.st_size), static_cast<int64_t>(s.st_mtim.tv_sec),
            static_cast<int64_t>(s.st_mtim.tv_nsec)};
  return true;
}

OutputRecord::OutputRecord(const std::string& outDir) : path_(outDir + "/" + kOutputRecordName) {
  std::ifstream in(path_, std::ios::binary);
  // A file that could not be opened reads as empty text, so nothing counts as finished.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  // Whole lines only: a torn last line (a run stopped while writing it)
  // records nothing.
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::istringstream line(text.substr(at, end - at));
    Stamp stamp{};
    std::string hex, name;
    if (line >> stamp.size >> stamp.seconds >> stamp.nanoseconds >> hex && FromHex(hex, &name)) {
      // A later line for the same output replaces the earlier one.
      finished_[name] = stamp;
    }
  }
}

OutputRecord::~OutputRecord() {
  if (fd_ >= 0) close(fd_);
}

bool OutputRecord::Finished(const std::string& output) const {
  // Looked up by the exact spelling given to Add; another spelling of the same path is not found.
  const auto it = finished_.find(output);
  Stamp now{};
  return it != finished_.end() && StampOf(output, &now) && now.size == it->second.size &&
         now.seconds == it->second.seconds && now.nanoseconds == it->second.nanoseconds;
}

void OutputRecord::Add(const std::string& output) {
  Stamp stamp{};
  // An output that is gone or is not a regular file is left out without an error.
  if (!StampOf(output, &stamp)) return;
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%" PRId64 " %" PRId64 " %" PRId64 " ", stamp.size,
                stamp.seconds, stamp.nanoseconds);
  const std::string line = numbers + Hex(output) + "\n";
  const std::lock_guard<std::mutex> lock(mutex_);
  // Opened by the first Add, so a batch that finishes nothing creates no record.
  if (fd_ < 0) fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) throw RunError("cannot write the record " + path_ + ": " + std::strerror(errno));
  const ssize_t put = write(fd_, line.data(), line.size());
  if (put != static_cast<ssize_t>(line.size())) {
    // errno means something only when write returned -1; after a short write 0 is passed instead.
    throw RunError("cannot write the record " + path_ + ": " +
                   WriteErrorText(put < 0 ? errno : 0));
  }
}

}  // namespace tamborix
