/*
 * Decodes a finished output file in chunks through a meter made by the feed and overwrites the
 * delivery's achieved loudness and verdict with the result.
 */
#include "tools/delivery/written_file.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/file/audio_file.h"

namespace tamborix {

namespace {

constexpr int64_t kMeasureChunkFrames = 65536;

}  // namespace

void MeasureWrittenFile(const std::string& path, const PassFeed& feed, DeliveryOutcome* delivery,
                        ReportEntry* output) {
  SoundFileReader reader(path);
  const std::unique_ptr<StreamMeter> meter = feed.meter();
  std::vector<float> chunk(static_cast<size_t>(kMeasureChunkFrames) * reader.Channels());
  for (;;) {
    const int64_t got = reader.Read(chunk.data(), kMeasureChunkFrames);
    meter->Add(chunk.data(), got);
    // A short read marks the end, so a file of exactly 65536 frames takes a second read of 0.
    if (got < kMeasureChunkFrames) break;
  }
  delivery->achieved = meter->Result();
  delivery->decoded = true;
  delivery->verdict = Judge(delivery->goal, delivery->achieved);
  if (output != nullptr) output->loudness = delivery->achieved;
}

}  // namespace tamborix
