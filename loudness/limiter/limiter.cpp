#include "loudness/limiter/limiter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tamborix {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Points summed side by side: the kOversampling - 1 between two samples
// and a zero lane, four floats.
constexpr int kLanes = 4;
static_assert(TruePeakLimiter::kOversampling - 1 <= kLanes, "one lane per point");
constexpr int kChains = 4;
static_assert(2 * TruePeakLimiter::kHalfTaps % kChains == 0, "whole chains of taps");

double FromDecibels(double db) { return std::pow(10.0, db / 20.0); }

// The interpolation kernel: a sinc cut at the input's Nyquist frequency
// under a Blackman window `halfTaps` input samples wide either side.
double Kernel(double t, int halfTaps) {
  if (std::fabs(t) >= halfTaps) return 0.0;
  const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
  const double w = 0.42 + 0.5 * std::cos(kPi * t / halfTaps) + 0.08 * std::cos(2 * kPi * t / halfTaps);
  return sinc * w;
}

}  // namespace

const char* TruePeakLimiter::Refuses(int channels, uint32_t rate, double ceilingDb) {
  if (channels < 1 || channels > kMaxChannels) return "the limiter takes 1 to 8 channels";
  if (rate == 0 || !std::isfinite(ceilingDb)) return "the limiter needs a rate and a finite ceiling";
  return nullptr;
}

TruePeakLimiter::TruePeakLimiter(int channels, uint32_t rate, double ceilingDb)
    : channels_(channels) {
  const char* refused = Refuses(channels, rate, ceilingDb);
  if (refused != nullptr) {
#if defined(__cpp_exceptions)
    throw std::invalid_argument(refused);
#else
    __builtin_trap();  // the caller checks Refuses first where it may fail
#endif
  }
  ceiling_ = FromDecibels(ceilingDb - kMarginDb);
  releaseStep_ = 1.0 - std::exp(-1.0 / (kReleaseSeconds * rate));
  boxFrames_ = std::max<int64_t>(1, std::llround(kLookAheadSeconds * rate));
  // A point between samples is interpolated from kHalfTaps samples either
  // side, so the gain is held at the point's need that far either side.
  minFrames_ = boxFrames_ + 2 * kHalfTaps;
  // The centre of the interpolation window is kHalfTaps behind the newest
  // input; the gain of a frame is known once the box has passed over the
  // held minimum kHalfTaps beyond it.
  latency_ = kHalfTaps + kHalfTaps + boxFrames_ - 1;

  constexpr int taps = 2 * kHalfTaps;
  phases_.assign(static_cast<size_t>(taps) * kLanes, 0.0f);
  double widest = 1.0;  // the largest sum of magnitudes of a point's weights
  for (int p = 1; p < kOversampling; ++p) {
    std::vector<double> row(taps);
    double sum = 0, magnitude = 0;
    for (int i = 0; i < taps; ++i) {
      // Tap i weighs the input kHalfTaps - 1 - i samples before the centre.
      row[i] = Kernel(static_cast<double>(p) / kOversampling - (i - kHalfTaps + 1), kHalfTaps);
      sum += row[i];
    }
    for (int i = 0; i < taps; ++i) {
      phases_[static_cast<size_t>(i) * kLanes + (p - 1)] = static_cast<float>(row[i] / sum);
      magnitude += std::fabs(row[i] / sum);
    }
    widest = std::max(widest, magnitude);
  }
  loudSample_ = ceiling_ / widest * (1.0 - 1e-6);
  lastLoud_ = -taps;
  history_.assign(static_cast<size_t>(channels) * 2 * taps, 0.0f);
  delay_.assign(static_cast<size_t>(latency_) * channels, 0.0f);
  minFrame_.assign(static_cast<size_t>(minFrames_), 0);
  minGain_.assign(static_cast<size_t>(minFrames_), 1.0);
  box_.assign(static_cast<size_t>(boxFrames_), 1.0);
  boxSum_ = static_cast<double>(boxFrames_);
}

// The largest magnitude over the channels at the window's centre sample
// and at the oversampled points that follow it.
double TruePeakLimiter::TruePeakOfCentre() const {
  constexpr int taps = 2 * kHalfTaps;
  float peak = 0;
  for (int c = 0; c < channels_; ++c) {
    const float* window = &history_[static_cast<size_t>(c) * 2 * taps + historyAt_];
    peak = std::max(peak, std::fabs(window[kHalfTaps - 1]));
    // Each lane a sum of its own, kept as four partial sums over every
    // fourth tap (which do not wait on each other), then added.
    float a[kLanes] = {}, b[kLanes] = {}, d[kLanes] = {}, e[kLanes] = {};
    for (int i = 0; i < taps; i += kChains) {
      const float* w = &phases_[static_cast<size_t>(i) * kLanes];
      for (int p = 0; p < kLanes; ++p) {
        a[p] += w[p] * window[i];
        b[p] += w[kLanes + p] * window[i + 1];
        d[p] += w[2 * kLanes + p] * window[i + 2];
        e[p] += w[3 * kLanes + p] * window[i + 3];
      }
    }
    for (int p = 0; p < kOversampling - 1; ++p) {
      const float point = (a[p] + b[p]) + (d[p] + e[p]);
      peak = std::max(peak, std::fabs(point));
    }
  }
  return peak;
}

// The smallest required gain of the last minFrames_ frames.
double TruePeakLimiter::WindowMinimum(double required) {
  const int64_t size = minFrames_;
  // The ring's slot `k` places after the head.
  auto slot = [&](int64_t k) {
    const int64_t at = minHead_ + k;
    return static_cast<size_t>(at < size ? at : at - size);
  };
  while (minCount_ > 0 && minGain_[slot(minCount_ - 1)] >= required) --minCount_;
  const size_t back = slot(minCount_);
  minFrame_[back] = frame_;
  minGain_[back] = required;
  ++minCount_;
  while (minFrame_[static_cast<size_t>(minHead_)] <= frame_ - size) {
    if (++minHead_ == size) minHead_ = 0;
    --minCount_;
  }
  return minGain_[static_cast<size_t>(minHead_)];
}

// Falls at once to the minimum, rises toward 1 at the release rate, and is
// averaged over the box so that each fall is spread over the look-ahead.
// Every value in the box is at or under the need of the frame it is
// applied to, so their average is too.
double TruePeakLimiter::Smoothed(double minimum) {
  released_ = std::min(minimum, released_ + (1.0 - released_) * releaseStep_);
  boxSum_ += released_ - box_[static_cast<size_t>(boxAt_)];
  box_[static_cast<size_t>(boxAt_)] = released_;
  if (++boxAt_ == boxFrames_) {
    // A fresh sum once per box keeps the running one from drifting.
    boxAt_ = 0;
    boxSum_ = 0;
    for (double g : box_) boxSum_ += g;
  }
  return std::min(1.0, boxSum_ / static_cast<double>(boxFrames_));
}

void TruePeakLimiter::Count(double gain) {
  static const double limitedGain = FromDecibels(-kLimitedDb);
  ++stats_.frames;
  if (gain < lowestGain_) {
    lowestGain_ = gain;
    stats_.maxReductionDb = -20.0 * std::log10(gain);
  }
  if (gain < limitedGain) {
    ++stats_.limitedFrames;
    if (!limiting_) ++stats_.episodes;
    limiting_ = true;
  } else {
    limiting_ = false;
  }
}

void TruePeakLimiter::Process(const float* in, float* out, int64_t frames) {
  constexpr int taps = 2 * kHalfTaps;
  for (int64_t f = 0; f < frames; ++f) {
    const float* x = in + f * channels_;
    for (int c = 0; c < channels_; ++c) {
      float* h = &history_[static_cast<size_t>(c) * 2 * taps];
      h[historyAt_] = h[historyAt_ + taps] = x[c];
      if (std::fabs(x[c]) > loudSample_) lastLoud_ = frame_;
    }
    historyAt_ = (historyAt_ + 1) % taps;

    double required = 1.0;
    if (frame_ - lastLoud_ < taps) {
      const double peak = TruePeakOfCentre();
      if (peak > ceiling_) required = ceiling_ / peak;
    }
    const double gain = Smoothed(WindowMinimum(required));

    float* d = &delay_[static_cast<size_t>(delayAt_) * channels_];
    float* y = out + f * channels_;
    for (int c = 0; c < channels_; ++c) {
      const float older = d[c];
      d[c] = x[c];
      y[c] = static_cast<float>(older * gain);
    }
    if (++delayAt_ == latency_) delayAt_ = 0;
    if (frame_ >= latency_) Count(gain);
    ++frame_;
  }
}

AlignedLimiter::AlignedLimiter(int channels, uint32_t rate, double ceilingDb, Sink sink)
    : limiter_(channels, rate, ceilingDb),
      channels_(channels),
      sink_(std::move(sink)),
      toDrop_(limiter_.Latency()) {}

void AlignedLimiter::Push(const float* in, int64_t frames) {
  if (frames <= 0) return;
  out_.resize(static_cast<size_t>(frames) * channels_);
  limiter_.Process(in, out_.data(), frames);
  const int64_t drop = std::min(toDrop_, frames);
  toDrop_ -= drop;
  if (frames > drop) sink_(out_.data() + drop * channels_, frames - drop);
}

void AlignedLimiter::Finish() {
  const std::vector<float> silence(static_cast<size_t>(limiter_.Latency()) * channels_, 0.0f);
  Push(silence.data(), limiter_.Latency());
}

}  // namespace tamborix
