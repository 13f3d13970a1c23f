// The plan of a batch: which files the inputs name (folders walked for the
// sound files in them), where each one's output goes under the output
// folder, and the checks made before any file is touched: no standard
// input, no two inputs into one output, the same file only once.
#ifndef TAMBORIX_TOOLS_BATCH_PLAN_H
#define TAMBORIX_TOOLS_BATCH_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

namespace tamborix {

struct BatchRequest {
  std::vector<std::string> inputs;  // files and folders, as given
  std::string outDir;
  std::string outExt;  // "" keeps each input's extension
};

struct BatchItem {
  std::string input;     // the path as given or as found in a folder
  std::string relative;  // the output's path below the output folder
  std::string output;    // outDir + "/" + relative
  int64_t bytes = 0;     // the input's size, 0 when it cannot be read
};

struct BatchPlan {
  std::vector<BatchItem> items;       // in the order given, each folder sorted
  std::vector<std::string> repeated;  // inputs dropped as a file already planned
};

// True when a file with this name is one the tool reads (by its extension).
bool IsSoundFileName(const std::string& path);

// The output's name: `name` with its extension replaced by `ext` ("" keeps
// it; a leading dot is ignored).
std::string WithExtension(const std::string& name, const std::string& ext);

// Walks the inputs and names the outputs. Throws UsageError (naming the
// files) for "-", for two inputs that would write one output, for an output
// that is an input, and for the output folder given as an input; RunError
// when a folder cannot be walked.
BatchPlan PlanBatch(const BatchRequest& request);

// The items' indices with the largest inputs first, so that the long files
// do not end a batch alone.
std::vector<size_t> LargestFirst(const std::vector<BatchItem>& items);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_BATCH_PLAN_H
