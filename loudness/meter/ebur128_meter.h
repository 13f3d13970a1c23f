// Loudness measurement with libebur128 (EBU R 128 / ITU-R BS.1770): the
// integrated loudness, the loudness range, the sample and true peaks of a
// stream, and optionally its short-term loudness every 100 ms for a plot.
// The reports that print these figures are the file tool's
// (tools/loudness_report.h).
#ifndef TAMBORIX_LOUDNESS_METER_EBUR128_METER_H
#define TAMBORIX_LOUDNESS_METER_EBUR128_METER_H

#include <ebur128.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamborix {

struct Loudness {
  double integrated = 0;  // LUFS; -inf for silence
  double range = 0;       // LU
  double samplePeak = 0;  // dBFS; -inf for silence
  double truePeak = 0;    // dBTP; -inf for silence
};

// Short-term loudness (3 s window) sampled every kCurveStep seconds: value
// k belongs to the window that ends at (k + 1) × kCurveStep.
constexpr double kCurveStep = 0.1;

class LoudnessMeter {
 public:
  // Channels weighted in WAV order (FL FR FC LFE BL BR SL SR, LFE unused).
  // Throws RunError, naming `path` and the reason, for a rate or channel
  // count the measurement does not take.
  LoudnessMeter(const std::string& path, int channels, uint32_t rate, bool curve);
  LoudnessMeter(int channels, uint32_t rate, bool curve)
      : LoudnessMeter("the stream", channels, rate, curve) {}
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Weights the channels by the speakers a file's channel map names
  // (libsndfile's SF_CHANNEL_MAP_*) instead of by their order; an empty map
  // keeps the order's weights.
  void SetSpeakers(const std::vector<int>& map);
  void Add(const float* interleaved, int64_t frames);
  Loudness Result() const;
  const std::vector<double>& Curve() const { return curve_; }

 private:
  ebur128_state* state_ = nullptr;
  int channels_;
  uint32_t rate_;
  bool wantCurve_;
  int64_t frames_ = 0;
  int64_t nextPoint_;
  int64_t points_ = 0;
  std::vector<double> curve_;
};

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_METER_EBUR128_METER_H
