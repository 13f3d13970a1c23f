// The true-peak limiter of delivery: one gain for all channels (up to 8),
// found by looking ahead at the signal oversampled four times, so that the
// output's peaks between samples stay under the ceiling as well as the
// samples themselves. The gain falls over the look-ahead and rises again
// smoothly; where the signal stays under the ceiling the gain is exactly 1
// and the output is the input, delayed. Same input, same output bits,
// however the frames are divided into calls.
#ifndef TAMBORIX_LOUDNESS_LIMITER_LIMITER_H
#define TAMBORIX_LOUDNESS_LIMITER_LIMITER_H

#include <cstdint>
#include <functional>
#include <vector>

namespace tamborix {

// How much and how often the gain was reduced, over the output frames.
struct LimiterStats {
  int64_t frames = 0;         // output frames counted
  double maxReductionDb = 0;  // the deepest reduction
  int64_t limitedFrames = 0;  // frames reduced by more than kLimitedDb
  int64_t episodes = 0;       // runs of such frames
};

// A reduction smaller than this is not counted as limiting.
constexpr double kLimitedDb = 0.1;

class TruePeakLimiter {
 public:
  static constexpr int kMaxChannels = 8;
  // Input samples either side of an oversampled point that the
  // interpolation weighs.
  static constexpr int kHalfTaps = 12;
  static constexpr int kOversampling = 4;
  static constexpr double kLookAheadSeconds = 0.005;
  static constexpr double kReleaseSeconds = 0.1;
  // The limiter holds its own reading of the true peak this far under the
  // ceiling: meters interpolate with filters of their own, and on full-band
  // noise held at the ceiling libebur128 and ffmpeg's ebur128 filter read
  // some peaks up to about 0.15 dB above this interpolation.
  static constexpr double kMarginDb = 0.2;

  // Why a limiter cannot be made with these (a channel count outside 1..8,
  // a rate of 0, a ceiling that is not finite), or null when it can.
  static const char* Refuses(int channels, uint32_t rate, double ceilingDb);
  // `ceilingDb` in dBTP. Throws std::invalid_argument with Refuses' reason
  // (a build without exceptions traps: check Refuses first).
  TruePeakLimiter(int channels, uint32_t rate, double ceilingDb);

  // Frames from an input frame to its output frame.
  int64_t Latency() const { return latency_; }
  // Interleaved frames in, as many out (out may be in): output frame t is
  // input frame t - Latency() times the gain; the first Latency() are
  // silent.
  void Process(const float* in, float* out, int64_t frames);
  // Counted over the output frames that carry input frames.
  const LimiterStats& Stats() const { return stats_; }

 private:
  double TruePeakOfCentre() const;
  double WindowMinimum(double required);
  double Smoothed(double minimum);
  void Count(double gain);

  int channels_;
  double ceiling_;       // linear
  double releaseStep_;   // share of the distance to 1 recovered per frame
  int64_t boxFrames_;    // frames the gain falls over
  int64_t minFrames_;    // window of the minimum
  int64_t latency_;

  // The interpolation's phases, tap by tap: for each of the 2 kHalfTaps
  // taps the weights of the kOversampling - 1 points between samples (and
  // a zero), so that the points are summed side by side.
  std::vector<float> phases_;
  // Per channel the last 2 kHalfTaps inputs, written twice so that the
  // window is contiguous.
  std::vector<float> history_;
  int64_t historyAt_ = 0;
  // The audio delayed by the latency, interleaved.
  std::vector<float> delay_;
  int64_t delayAt_ = 0;
  // Sliding minimum of the required gain: a ring of (frame, gain) pairs
  // with increasing gains.
  std::vector<int64_t> minFrame_;
  std::vector<double> minGain_;
  int64_t minHead_ = 0, minCount_ = 0;
  // The released gain and the box average over it.
  double released_ = 1.0;
  std::vector<double> box_;
  int64_t boxAt_ = 0;
  double boxSum_;
  int64_t frame_ = 0;  // input frames taken
  // A sample above this may make a point near it exceed the ceiling; while
  // none is in the window the interpolation is skipped.
  double loudSample_;
  int64_t lastLoud_;
  LimiterStats stats_;
  double lowestGain_ = 1.0;
  bool limiting_ = false;
};

// The limiter with its delay taken out: what Push is given comes out
// through the sink aligned, frame for frame; Finish delivers the last
// Latency() frames.
class AlignedLimiter {
 public:
  using Sink = std::function<void(const float* interleaved, int64_t frames)>;
  AlignedLimiter(int channels, uint32_t rate, double ceilingDb, Sink sink);
  void Push(const float* in, int64_t frames);
  void Finish();
  const LimiterStats& Stats() const { return limiter_.Stats(); }

 private:
  TruePeakLimiter limiter_;
  int channels_;
  Sink sink_;
  int64_t toDrop_;
  std::vector<float> out_;
};

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_LIMITER_LIMITER_H
