#include "loudness/meter/meter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace tamborix::meter {

namespace {

constexpr int kHistory = kTapsPerPhase - 1;  // frames the interpolator looks back
constexpr int64_t kChunk = 1024;             // frames measured per pass
constexpr double kSurroundWeight = 1.41;
// A filter state below this (some -600 dB) is set to zero at a step's end,
// so that a decaying filter never reaches the slow subnormal numbers.
constexpr double kFlushBelow = 1e-30;
constexpr uint32_t kExponentBits = 0x7f800000u;  // all set: NaN or infinite

// Lanes per frame: a power of two up to 8 channels, then whole eights.
int StrideFor(int channels) {
  int s = 2;
  while (s < channels && s < 8) s *= 2;
  return channels <= 8 ? s : (channels + 7) / 8 * 8;
}

double Decibels(double linear) {
  if (!(linear > 0)) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(linear);
}

bool Finite(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & kExponentBits) != kExponentBits;
}

float Bounded(float v) { return std::isnan(v) ? 0.0f : (v > 0 ? 1.0f : -1.0f); }

void Flush(double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (std::fabs(v[i]) < kFlushBelow) v[i] = 0;
  }
}

double Largest(const double* v, int64_t n) {
  double m = 0;
  for (int64_t i = 0; i < n; ++i) m = v[i] > m ? v[i] : m;
  return m;
}

}  // namespace

const char* DescribeMeterError(MeterError error) {
  switch (error) {
    case MeterError::kNone: return "no error";
    case MeterError::kChannels: return "the channel count is outside 1 to 64";
    case MeterError::kRate: return "the rate is outside 3364 to 2822400 Hz";
    case MeterError::kMemory: return "out of memory";
    case MeterError::kNotOpen: return "the meter is not open";
  }
  return "unknown error";
}

double WeightOf(ChannelRole role) {
  switch (role) {
    case ChannelRole::kFront: return 1.0;
    case ChannelRole::kSurround: return kSurroundWeight;
    case ChannelRole::kExcluded: return 0.0;
  }
  return 1.0;
}

ChannelRole RoleInWavOrder(int channel, int channels) {
  if (channels == 4) return channel >= 2 ? ChannelRole::kSurround : ChannelRole::kFront;
  if (channels == 5) return channel >= 3 ? ChannelRole::kSurround : ChannelRole::kFront;
  if (channel == 3 && channels >= 6) return ChannelRole::kExcluded;
  if (channel == 4 || channel == 5) return channels >= 7 ? ChannelRole::kFront : ChannelRole::kSurround;
  if ((channel == 6 || channel == 7) && channels <= 8) return ChannelRole::kSurround;
  return ChannelRole::kFront;
}

Meter::~Meter() { Release(); }

void Meter::Release() {
  std::free(buffer_);
  buffer_ = nullptr;
  channels_ = 0;
}

MeterError Meter::Open(int channels, uint32_t rate, MeterKernels kernels) {
  Release();
  if (channels < 1 || channels > kMostChannels) return MeterError::kChannels;
  if (rate > kHighestRate || !MakeKWeighting(rate, &weighting_)) return MeterError::kRate;
  stride_ = StrideFor(channels);
  buffer_ = static_cast<float*>(std::calloc(static_cast<size_t>((kHistory + kChunk) * stride_),
                                            sizeof(float)));
  if (buffer_ == nullptr) return MeterError::kMemory;
  channels_ = channels;
  filterEnd_ = (channels + 1) / 2 * 2;
  stepFrames_ = (static_cast<int64_t>(rate) + 5) / 10;
  stepAt_ = steps_ = frames_ = 0;
  interpolator_ = MakeInterpolator(PhasesForRate(rate));
  kernels_ = KernelsFor(kernels);
  state_ = FilterState{};
  for (int c = 0; c < kMostLanes; ++c) {
    weights_[c] = c < channels ? WeightOf(RoleInWavOrder(c, channels)) : 0.0;
  }
  samplePeak_ = truePeak_ = 0;
  nonFinite_ = 0, firstNonFinite_ = -1;
  outOfMemory_ = false;
  for (double& e : recent_) e = 0;
  blocks_.Clear();
  shortTerm_.Clear();
  return MeterError::kNone;
}

MeterError Meter::SetRole(int channel, ChannelRole role) {
  if (buffer_ == nullptr) return MeterError::kNotOpen;
  if (channel < 0 || channel >= channels_) return MeterError::kChannels;
  weights_[channel] = WeightOf(role);
  return MeterError::kNone;
}

// The frames into the buffer after its history, the lanes past the last
// channel left at zero.
void Meter::CopyIn(const float* in, int64_t frames) {
  float* to = buffer_ + kHistory * stride_;
  if (channels_ == stride_) {
    std::memcpy(to, in, static_cast<size_t>(frames * channels_) * sizeof(float));
    return;
  }
  for (int64_t f = 0; f < frames; ++f) {
    std::memcpy(to + f * stride_, in + f * channels_, static_cast<size_t>(channels_) * sizeof(float));
  }
}

// Samples that are not finite among the frames just copied in, bounded and
// counted.
void Meter::BoundNonFinite(int64_t frames) {
  float* to = buffer_ + kHistory * stride_;
  const int64_t before = frames_ * channels_;
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels_; ++c) {
      float& v = to[f * stride_ + c];
      if (Finite(v)) continue;
      if (nonFinite_++ == 0) firstNonFinite_ = before + f * channels_ + c;
      v = Bounded(v);
    }
  }
}

// The frames just copied in: their peaks (samples that are not finite
// bounded first), then filtered and summed, then the buffer's last frames
// kept as the next pass's history.
void Meter::Measure(int64_t frames) {
  const float* fresh = buffer_ + kHistory * stride_;
  // The history is included: it bounds the interpolator's windows, and the
  // sample peak already holds it.
  const int64_t samples = (kHistory + frames) * stride_;
  uint32_t bad = 0;
  float peak = kernels_.peak(buffer_, samples, &bad);
  if (bad != 0) {
    BoundNonFinite(frames);
    peak = kernels_.peak(buffer_, samples, &bad);
  }
  if (peak > samplePeak_) samplePeak_ = peak;
  kernels_.filter(weighting_, fresh, frames, stride_, 0, filterEnd_, &state_);
  // No output of a window can exceed its largest sample times the bound, so
  // a pass that cannot raise the maximum is not interpolated.
  if (interpolator_.phases > 1 && peak * interpolator_.gainBound > truePeak_) {
    const float t = kernels_.truePeak(interpolator_, fresh, frames * stride_, stride_);
    if (t > truePeak_) truePeak_ = t;
  }
  std::memmove(buffer_, buffer_ + frames * stride_,
               static_cast<size_t>(kHistory * stride_) * sizeof(float));
}

// The step's weighted energy into the recent steps, and the block and the
// short-term window that end with it into their logs.
bool Meter::CloseStep() {
  double sum = 0;
  for (int c = 0; c < channels_; ++c) sum += weights_[c] * state_.energy[c];
  for (int c = 0; c < filterEnd_; ++c) state_.energy[c] = 0;
  for (double* v : {state_.x1, state_.x2, state_.y1, state_.y2, state_.z1, state_.z2}) {
    Flush(v, filterEnd_);
  }
  recent_[steps_ % kShortSteps] = sum;
  ++steps_;
  stepAt_ = 0;
  const auto last = [&](int count) {
    double s = 0;
    for (int64_t k = steps_ - count; k < steps_; ++k) s += k >= 0 ? recent_[k % kShortSteps] : 0.0;
    return s / static_cast<double>(count * stepFrames_);
  };
  if (steps_ >= kBlockSteps && !blocks_.Push(last(kBlockSteps))) return false;
  return shortTerm_.Push(last(kShortSteps));
}

MeterError Meter::Add(const float* interleaved, int64_t frames) {
  if (buffer_ == nullptr) return MeterError::kNotOpen;
  while (frames > 0) {
    int64_t take = stepFrames_ - stepAt_;
    if (take > kChunk) take = kChunk;
    if (take > frames) take = frames;
    CopyIn(interleaved, take);
    Measure(take);
    interleaved += take * channels_;
    frames -= take;
    frames_ += take;
    stepAt_ += take;
    if (stepAt_ == stepFrames_ && !CloseStep()) {
      outOfMemory_ = true;
      return MeterError::kMemory;
    }
  }
  return MeterError::kNone;
}

double Meter::ShortTermAt(int64_t step) const {
  if (step < 0 || step >= shortTerm_.Size()) return -std::numeric_limits<double>::infinity();
  return LoudnessOf(shortTerm_.Data()[step]);
}

MeterError Meter::Read(MeterReading* out) const {
  if (buffer_ == nullptr) return MeterError::kNotOpen;
  if (outOfMemory_) return MeterError::kMemory;
  // The short-term windows that are whole: from the 30th step on.
  const int64_t skipped = kShortSteps - 1;
  const int64_t whole = shortTerm_.Size() > skipped ? shortTerm_.Size() - skipped : 0;
  const double* windows = shortTerm_.Data() + (whole > 0 ? skipped : 0);
  MeterReading r;
  r.frames = frames_;
  r.integrated = IntegratedLoudness(blocks_.Data(), blocks_.Size());
  if (whole > 0) {
    double* scratch = static_cast<double*>(std::malloc(static_cast<size_t>(whole) * sizeof(double)));
    if (scratch == nullptr) return MeterError::kMemory;
    r.range = LoudnessRange(windows, whole, scratch);
    std::free(scratch);
  }
  r.momentaryMax = LoudnessOf(Largest(blocks_.Data(), blocks_.Size()));
  r.shortTermMax = LoudnessOf(Largest(windows, whole));
  r.samplePeak = Decibels(samplePeak_);
  r.truePeak = Decibels(truePeak_ > samplePeak_ ? truePeak_ : samplePeak_);
  r.nonFinite = nonFinite_;
  r.firstNonFinite = firstNonFinite_;
  *out = r;
  return MeterError::kNone;
}

}  // namespace tamborix::meter
