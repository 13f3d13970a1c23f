// The passes of delivery around the writing one: before it, the leveled
// stream measured for the gain and, where the limiter will work, trials of
// the gain and the limiter that search for the gain (secant steps) and the
// limiter's ceiling; in it, the gain and the limiter in front of the file;
// after it, for an encoder that moves peaks, the written file decoded and
// measured, and where it misses, the plan for another encode. The passes before level
// the file again through a fresh tech object (the leveler is
// deterministic) and write nothing. The measure of the written file again
// is the file tool's (tools/delivery/written_file.h).
#ifndef TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_PASSES_H
#define TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_PASSES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loudness/delivery/delivery.h"
#include "loudness/delivery/delivery_sink.h"
#include "loudness/meter/stream_meter.h"
#include "loudness/stream_sink.h"

namespace tamborix {

// How the passes reach the file run's stream.
struct PassFeed {
  std::string input;  // as messages name it
  int channels = 0;
  uint32_t rate = 0;
  int64_t chunkFrames = 0;
  // Levels the input once more, from its first frame, exactly as the
  // writing pass does, into the sink; the label names the pass.
  std::function<void(StreamSink&, const char*)> level;
  // A meter for the stream as the output holds its channels.
  std::function<std::unique_ptr<StreamMeter>()> meter;
};

// The gain for the writing pass, with the passes that found it.
DeliveryOutcome PlanDelivery(const DeliveryGoal& goal, const PassFeed& feed);
// The host's words, defined by the host's build: the file tool's are in
// delivery_words.cpp; a build without stdio (WebAssembly) gives its own.
// Where PlanDelivery tells of a stream without an integrated loudness (its
// outcome says so too), and a number formatted into a note of `why`.
void WarnUnmeasurable(const std::string& input);
std::string PassNote(const char* format, double a, double b = 0);

// Most passes in all (measuring, trials, writes), and most writes.
constexpr int kMostPasses = 10;
constexpr int kMostWrites = 3;

// After a lossy write was decoded and judged: true when another encode can
// mend a miss the codec caused (within the passes left), with the plan for
// it in `delivery`, found by trial passes aimed at AimForEncoder's goal.
bool PlanAnotherEncode(DeliveryOutcome* delivery, const PassFeed& feed, const std::string& codec);

// The writing pass's stage in front of `fileSink`, or null without delivery.
std::unique_ptr<DeliverySink> DeliveryStage(const DeliveryOutcome* delivery, StreamSink& fileSink,
                                            const PassFeed& feed);
// Completes the outcome with what the writing pass wrote and measured.
void FinishDelivery(DeliveryOutcome* delivery, DeliverySink& stage, const Loudness& written);

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_DELIVERY_DELIVERY_PASSES_H
