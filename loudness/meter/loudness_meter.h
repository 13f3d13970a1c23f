// A stream's loudness for the tool's reports, delivery and plots: the
// integrated loudness, the loudness range, the largest momentary and
// short-term loudness, the sample and true peaks, and optionally the
// short-term loudness every 100 ms for a plot, measured by the project's
// meter (loudness/meter/meter.h), on a thread of its own if asked. The
// reports that print these figures are the file tool's
// (tools/loudness_report.h).
#ifndef TAMBORIX_LOUDNESS_METER_LOUDNESS_METER_H
#define TAMBORIX_LOUDNESS_METER_LOUDNESS_METER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loudness/meter/meter.h"
#include "loudness/meter/stream_meter.h"

namespace tamborix {

// Short-term loudness (3 s window) sampled every kCurveStep seconds: value
// k belongs to the window that ends at (k + 1) × kCurveStep (to the frame,
// round(rate / 10) frames a step).
constexpr double kCurveStep = 0.1;

class MeterThread;

class LoudnessMeter : public StreamMeter {
 public:
  // Channels weighted in WAV order (meter.h's RoleInWavOrder). Throws
  // UsageError, naming `path` and the reason, for a rate or channel count
  // the meter does not take (below 3364 Hz the K-weighting cannot be made).
  LoudnessMeter(const std::string& path, int channels, uint32_t rate, bool curve);
  LoudnessMeter(int channels, uint32_t rate, bool curve)
      : LoudnessMeter("the stream", channels, rate, curve) {}
  ~LoudnessMeter() override;
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Weights the channels by the speakers a file's channel map names
  // (libsndfile's SF_CHANNEL_MAP_*) instead of by their order; an empty map
  // keeps the order's weights. Before the first Add.
  void SetSpeakers(const std::vector<int>& map);
  // From here on Add copies each piece into a bounded queue that a thread
  // of the meter's own measures; the readings are the same as in line.
  void RunOnThread();
  void Add(const float* interleaved, int64_t frames) override;
  // As Add, but on a thread the meter reads the caller's frames, not a copy:
  // they must stay unchanged until the next Settle (or Result) returns.
  void AddLent(const float* interleaved, int64_t frames);
  // Waits until every frame added has been measured.
  void Settle() const { Drain(); }
  // Throws RunError when the meter ran out of memory.
  Loudness Result() const override;
  std::vector<double> Curve() const;

 private:
  void Drain() const;

  std::string path_;
  int channels_;
  bool wantCurve_;
  meter::Meter meter_;
  std::unique_ptr<MeterThread> thread_;
};

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_METER_LOUDNESS_METER_H
