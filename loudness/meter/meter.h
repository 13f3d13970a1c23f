// A loudness meter after ITU-R BS.1770-4 and EBU R 128: integrated loudness
// with exact gating, loudness range (EBU Tech 3342, short-term values every
// 100 ms), the largest momentary and short-term loudness, sample peak and
// true peak, of interleaved float frames fed in pieces of any length.
//
// It throws nothing and starts no thread: every failure is a MeterError. It
// allocates when opened and, once every 100 ms of the programme, one more
// value in each of two logs (the 400 ms block energies for the gating and
// the short-term values for the range; a 2-hour programme keeps 72,000 of
// each); nothing else grows with the programme's length.
//
// Samples that are not finite are counted and measured as the leveler takes
// them: NaN as 0, infinities as full scale of their sign.
#ifndef TAMBORIX_LOUDNESS_METER_METER_H
#define TAMBORIX_LOUDNESS_METER_METER_H

#include <cstdint>

#include "loudness/meter/gating.h"
#include "loudness/meter/k_weighting.h"
#include "loudness/meter/kernels/meter_kernels.h"
#include "loudness/meter/true_peak.h"

namespace tamborix::meter {

enum class MeterError : int32_t {
  kNone = 0,
  kChannels = 1,  // fewer than 1 or more than kMostChannels channels
  kRate = 2,      // a rate below kLowestRate or above kHighestRate
  kMemory = 3,    // out of memory
  kNotOpen = 4,   // used before a successful Open
};

// A sentence for `error`, such as "the rate is below 3364 Hz".
const char* DescribeMeterError(MeterError error);

constexpr int kMostChannels = kMostLanes;
constexpr uint32_t kHighestRate = 2822400;

// How a channel counts (BS.1770's weights): front and centre speakers 1.0,
// surrounds between 60 and 120 degrees 1.41, the LFE not at all.
enum class ChannelRole : int32_t { kFront = 0, kSurround = 1, kExcluded = 2 };
double WeightOf(ChannelRole role);

// The role of channel `channel` of `channels` when only their order is
// known, by the WAV layouts of each count: quad (FL FR BL BR), 5.0 (FL FR
// FC BL BR), 5.1 (FL FR FC LFE BL BR), and for seven and eight channels the
// back pair at 135 degrees (1.0) then the side surrounds (SL SR); further
// channels count as 1.0.
ChannelRole RoleInWavOrder(int channel, int channels);

struct MeterReading {
  int64_t frames = 0;
  double integrated = 0;    // LUFS; -inf when no block passes the gates
  double range = 0;         // LU
  double momentaryMax = 0;  // LUFS; -inf before the first whole 400 ms
  double shortTermMax = 0;  // LUFS; -inf before the first whole 3 s
  double samplePeak = 0;    // dBFS; -inf for silence
  double truePeak = 0;      // dBTP, never below the sample peak
  int64_t nonFinite = 0;    // samples that were NaN or infinite
  int64_t firstNonFinite = -1;  // the first's index among the interleaved samples
};

class Meter {
 public:
  Meter() = default;
  ~Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Starts a new measurement (roles in WAV order). The kernels are those of
  // meter_kernels.h; any choice gives the same readings.
  MeterError Open(int channels, uint32_t rate, MeterKernels kernels = MeterKernels::kFastest);
  MeterError SetRole(int channel, ChannelRole role);
  // Measures `frames` interleaved frames of the opened channel count. After
  // kMemory the measurement is lost: Read answers kMemory until the next Open.
  MeterError Add(const float* interleaved, int64_t frames);
  MeterError Read(MeterReading* out) const;

  // The 100 ms steps the programme is measured in: round(rate / 10) frames.
  int64_t StepFrames() const { return stepFrames_; }
  int64_t Steps() const { return steps_; }
  // The short-term loudness (LUFS) of the 3 s that end with step `step`
  // (0-based); before the first 3 s, of the steps so far over the whole 3 s.
  double ShortTermAt(int64_t step) const;

 private:
  void Release();
  void CopyIn(const float* interleaved, int64_t frames);
  void BoundNonFinite(int64_t frames);
  void Measure(int64_t frames);
  bool CloseStep();

  int channels_ = 0;
  int stride_ = 0;
  int filterEnd_ = 0;
  int64_t stepFrames_ = 0, stepAt_ = 0, steps_ = 0, frames_ = 0;
  KWeighting weighting_ = {};
  Interpolator interpolator_;
  KernelSet kernels_ = {};
  FilterState state_ = {};
  double weights_[kMostLanes] = {};
  float* buffer_ = nullptr;  // history frames, then the frames being measured
  float samplePeak_ = 0, truePeak_ = 0;
  int64_t nonFinite_ = 0, firstNonFinite_ = -1;
  bool outOfMemory_ = false;  // a log could not grow: Read answers kMemory from then on
  static constexpr int kShortSteps = 30, kBlockSteps = 4;
  double recent_[kShortSteps] = {};  // the last steps' weighted energy sums
  EnergyLog blocks_, shortTerm_;
};

}  // namespace tamborix::meter

#endif  // TAMBORIX_LOUDNESS_METER_METER_H
