// What one file's run is asked (LevelJob) and what it did (LevelOutcome),
// for the runs of tools/level_file.h and tools/file/av_level.h alike.
#ifndef TAMBORIX_TOOLS_LEVEL_JOB_H
#define TAMBORIX_TOOLS_LEVEL_JOB_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "loudness/delivery/delivery.h"
#include "tools/file/container_request.h"
#include "tools/loudness_report.h"
#include "tools/plot.h"
#include "tools/settings.h"

namespace tamborix {

struct LevelJob {
  std::string input, output;
  LevelSettings settings;
  SampleFormat format = SampleFormat::kDefault;
  ReportKind report = ReportKind::kText;
  bool quiet = false;
  std::vector<std::string> plots;
  std::vector<PlotSpan> spans;
  // The file read and written on threads of their own when a core is
  // spare; a batch that gives every core a file of its own says no.
  bool ioThreads = true;
  // Output fidelity.
  bool dither = true;        // TPDF dither at 16 bits or fewer
  bool noOverwrite = false;  // refuse an existing OUTPUT
  int quality = -1;          // lossy encoders, 0 to 10; -1 their default
  std::string inputName;     // INPUT as reports and plots name it, if not `input`
  std::string outputType;    // the output's type ("flac", ...) when `output` is "-"
  // The output resampled to this rate and downmixed to these channels
  // after the leveling (0: the input's).
  uint32_t outputRate = 0;
  int outputChannels = 0;
  // Delivery: a target and a ceiling met by one gain and the true-peak
  // limiter after the leveling, in a pass that measures the leveled stream
  // and one that writes it; and the opening fed once before the file
  // (seconds, 0 for none).
  DeliveryGoal delivery;
  double warmStartSeconds = 0;
  // A container written through FFmpeg: codec, bit rate, the audio stream.
  ContainerRequest container;
};

// A leveled stream of a container file, as read and as written.
struct StreamEntries {
  ReportEntry input, output;
  DeliveryOutcome delivery;  // when the job asked for delivery
};

// What a run did, for the report.
struct LevelOutcome {
  bool measured = false;  // false under --no-report without plots
  ReportEntry input, output;
  uint32_t delay = 0;     // the stream's delay, in frames
  LevelSettings settings; // as the leveler was given them (the side pair decided)
  bool delivered = false;  // the job asked for delivery
  DeliveryOutcome delivery;
  // Each leveled stream of a container file, in file order (the first is
  // also `input` and `output`); empty for a sound file.
  std::vector<StreamEntries> streams;
  // The warnings said on stderr about the file (cut short, clipped, ...).
  std::vector<std::string> warnings;
};

// Called once everything is written under temporary names, before any
// output is moved into place; a throw leaves every output as it was.
using BeforeCommit = std::function<void(const LevelOutcome&)>;

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_LEVEL_JOB_H
