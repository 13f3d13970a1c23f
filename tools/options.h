// The command line of the tool: what each subcommand accepts, the ranges of
// the leveling options (in the host's whole decibels), and their parsing.
// The settings they fill, shared by the whole tool: tools/settings.h.
#ifndef TAMBORIX_TOOLS_OPTIONS_H
#define TAMBORIX_TOOLS_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "loudness/delivery/delivery.h"
#include "tools/batch/batch_options.h"
#include "tools/settings.h"
#include "tools/file/container_request.h"

namespace tamborix {

constexpr uint32_t kMaxBufferFrames = 1u << 20;

constexpr long kLowestOutputRate = 8000, kHighestOutputRate = 384000;

struct LevelCommand {
  LevelSettings settings;
  SampleFormat format = SampleFormat::kDefault;
  ReportKind report = ReportKind::kText;
  bool quiet = false;
  std::string plotPath;
  std::vector<std::string> files;  // INPUT OUTPUT for level, DIR for demo
  // A batch: INPUT... into batch.outDir.
  BatchOptions batch;
  // Output fidelity.
  bool dither = true;        // TPDF dither at 16 bits or fewer
  bool noOverwrite = false;  // refuse an existing OUTPUT
  int quality = -1;          // lossy encoders' quality 0 to 10, -1 for their default
  std::string type;          // the output's type when OUTPUT is "-" ("flac", ...)
  uint32_t rate = 0;         // --rate: the output's rate, 0 for the input's
  int channels = 0;          // --channels: 1 or 2 by downmix, 0 for the input's
  // Delivery: target, ceiling, preset, limiter, warm start.
  DeliveryRequest delivery;
  // Containers through FFmpeg: --codec, --bitrate, --audio-stream.
  ContainerRequest container;
};

struct MeasureCommand {
  ReportKind report = ReportKind::kText;
  bool quiet = false;
  int jobs = 0;  // files measured at once, 0 for the usable cores
  // Delivery: the requirements each file is checked against.
  DeliveryRequest delivery;
  std::vector<std::string> files;
};

// Parse the arguments after the subcommand's name. Throws UsageError. Sets
// *help when --help was given (the rest is then not checked).
LevelCommand ParseLevelArguments(const std::vector<std::string>& args, bool demo, bool* help);
MeasureCommand ParseMeasureArguments(const std::vector<std::string>& args, bool* help);

const char* MainHelp();
const char* LevelHelp();
const char* MeasureHelp();
const char* DemoHelp();

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_OPTIONS_H
