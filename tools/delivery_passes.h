// The passes of delivery before the file is written: the leveled stream
// measured for the gain, and, where the limiter will work, a trial of the
// gain and the limiter whose shortfall raises the gain. Each pass levels
// the file again through a fresh tech object (the leveler is
// deterministic) and writes nothing.
#ifndef TAMBORIX_TOOLS_DELIVERY_PASSES_H
#define TAMBORIX_TOOLS_DELIVERY_PASSES_H

#include <cstdint>
#include <memory>
#include <string>

#include "tools/delivery.h"
#include "tools/delivery_sink.h"
#include "tools/level_stream.h"
#include "tools/options.h"

namespace tamborix {

// How the input is fed in every pass, as in the writing one.
struct PassFeed {
  std::string input;
  LevelSettings settings;
  const HostChannels* mapping = nullptr;
  StreamPlan plan;
  int channels = 0;
  uint32_t rate = 0;
  int64_t warmFrames = 0;  // the opening fed first, 0 for none
  bool threaded = false;   // the input read ahead on a thread of its own
  bool quiet = false;
};

// The gain for the writing pass, with the passes that found it.
DeliveryOutcome PlanDelivery(const DeliverySpec& spec, const PassFeed& feed);

// The writing pass's stage in front of `fileSink`, or null without delivery.
std::unique_ptr<DeliverySink> DeliveryStage(const DeliveryOutcome* delivery, StreamSink& fileSink,
                                            const PassFeed& feed);
// Completes the outcome with what the writing pass wrote and measured.
void FinishDelivery(DeliveryOutcome* delivery, DeliverySink& stage, const Loudness& written);

// Measures the file as written again, for a lossy output whose decoded
// peaks and loudness differ from what was encoded: the verdict and the
// report's output entry then tell what the file holds. Throws RunError.
void MeasureWrittenFile(const std::string& path, DeliveryOutcome* delivery, ReportEntry* output);

// A file run with a warm start: the opening through `host` before the file.
void WarmStart(const PassFeed& feed, TechHost& host);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DELIVERY_PASSES_H
