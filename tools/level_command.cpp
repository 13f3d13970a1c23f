/*
 * Copies a parsed command line into the job LevelFile runs, with the paths passed separately so
 * that one command can serve many files.
 */
#include "tools/level_command.h"

namespace tamborix {

LevelJob LevelJobFor(const LevelCommand& c, const std::string& input, const std::string& output) {
  LevelJob job;
  job.input = input;
  job.output = output;
  job.settings = c.settings;
  job.format = c.format;
  job.report = c.report;
  job.quiet = c.quiet;
  // Without a path the list stays empty, and LevelFile then draws nothing.
  if (!c.plotPath.empty()) job.plots.push_back(c.plotPath);
  job.dither = c.dither;
  job.noOverwrite = c.noOverwrite;
  job.quality = c.quality;
  job.outputType = c.type;
  job.outputRate = c.rate;
  job.outputChannels = c.channels;
  job.delivery = ResolveDelivery(c.delivery);
  job.warmStartSeconds = c.delivery.warmStartSeconds;
  job.container = c.container;
  return job;
}

}  // namespace tamborix
