// The record of the outputs a batch finished, kept in the output folder
// (.tamborix-outputs): one line per output moved into place, with its size
// and modification time as they were then. --skip-existing leaves an
// output only when it is still the file the record names; anything else
// there (a file of another program, one a run before this record left
// broken, one changed since) is leveled again.
#ifndef TAMBORIX_TOOLS_BATCH_BATCH_RECORD_H
#define TAMBORIX_TOOLS_BATCH_BATCH_RECORD_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tamborix {

// The record's name in the output folder.
constexpr char kOutputRecordName[] = ".tamborix-outputs";

class OutputRecord {
 public:
  // Reads the record of `outDir` (none yet is an empty record).
  explicit OutputRecord(const std::string& outDir);
  ~OutputRecord();
  OutputRecord(const OutputRecord&) = delete;
  OutputRecord& operator=(const OutputRecord&) = delete;

  // True when `output` is there as the record has it.
  bool Finished(const std::string& output) const;
  // Records `output` as it is now, from any thread. Throws RunError.
  void Add(const std::string& output);

 private:
  struct Stamp {
    int64_t size;
    int64_t seconds, nanoseconds;
  };
  static bool StampOf(const std::string& path, Stamp* stamp);
  std::string path_;
  std::map<std::string, Stamp> finished_;
  int fd_ = -1;
  std::mutex mutex_;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_BATCH_BATCH_RECORD_H
