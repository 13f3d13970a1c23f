// One file leveled into another by the tool's own file code
// (tools/level_file.h): the same checks, streaming, format choice and safe
// write as `tamborix level`, so that the bytes written are the tool's.
#ifndef TAMBORIX_PYTHON_FILE_RUN_H
#define TAMBORIX_PYTHON_FILE_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "loudness/delivery/delivery.h"
#include "loudness/meter/loudness_meter.h"
#include "tools/settings.h"

namespace tamborix::python {

struct FileRun {
  std::string input, output;
  LevelSettings settings;
  // The tool's output options as on its command line ("--format", "pcm16",
  // "--no-dither", ...), read by its own parser.
  std::vector<std::string> outputOptions;
  bool measure = true;  // both files' loudness (costs more than the leveling)
  bool strict = false;  // a missed delivery target is the record's status
};

// A leveled stream of a container with several audio streams.
struct StreamResult {
  int stream = 0;          // ffprobe's index
  Loudness before, after;
  int64_t frames = 0;
  int channels = 0;
  uint32_t rate = 0;
  bool delivered = false;
  DeliveryOutcome delivery;
};

struct FileResult {
  std::vector<StreamResult> streams;  // empty for a file of one audio stream
  bool measured = false;
  Loudness before, after;  // the input's and the output's, when measured
  int64_t frames = 0;      // frames written
  int channels = 0;
  uint32_t rate = 0;
  // With delivery: each leveled stream's outcome (one for a sound file).
  std::vector<DeliveryOutcome> deliveries;
};

// Levels run.input into run.output, measuring both if asked, printing
// nothing.
// Throws UsageError or RunError as the tool does; OUTPUT is then left as it
// was.
FileResult RunFile(const FileRun& run);

// Checks run.outputOptions as the tool's parser does. Throws UsageError
// with its message.
void CheckOutputOptions(const FileRun& run);

}  // namespace tamborix::python

#endif  // TAMBORIX_PYTHON_FILE_RUN_H
