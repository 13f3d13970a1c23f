// The options of a batch (tamborix level INPUT... --out-dir DIR) beside
// those of one file, which apply to every file of the batch.
#ifndef TAMBORIX_TOOLS_BATCH_OPTIONS_H
#define TAMBORIX_TOOLS_BATCH_OPTIONS_H

#include <functional>
#include <string>

namespace tamborix {

struct BatchOptions {
  std::string outDir;  // --out-dir; a batch when set
  std::string outExt;  // --out-ext, "" keeps each input's
  int jobs = 0;        // --jobs, 0 for the usable cores
  bool skipExisting = false;
  std::string summaryPath;  // --summary FILE.csv|FILE.jsonl
  std::string plotDir;      // --plot-dir
  bool Active() const { return !outDir.empty(); }
  // True when an option of a batch was given without --out-dir.
  bool AnyGiven() const {
    return Active() || !outExt.empty() || jobs != 0 || skipExisting || !summaryPath.empty() ||
           !plotDir.empty();
  }
};

// Takes `arg` if it is a batch option: `value()` gives its value, `noValue()`
// refuses one attached to a flag. Returns false for any other argument.
// Throws UsageError for a bad value.
bool ParseBatchOption(const std::string& arg, const std::function<std::string()>& value,
                      const std::function<void()>& noValue, BatchOptions* options);

// The checks once all arguments are read: inputs given, --plot not in a
// batch, no batch option without --out-dir. Throws UsageError.
void CheckBatchOptions(const BatchOptions& options, size_t files, bool plot);

// The batch part of tamborix level --help.
const char* BatchHelp();

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_BATCH_OPTIONS_H
