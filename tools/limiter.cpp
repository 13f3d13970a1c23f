#include "tools/limiter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tamborix {

namespace {

constexpr double kPi = 3.14159265358979323846;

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

TruePeakLimiter::TruePeakLimiter(int channels, uint32_t rate, double ceilingDb)
    : channels_(channels) {
  if (channels < 1 || channels > kMaxChannels) {
    throw std::invalid_argument("the limiter takes 1 to 8 channels");
  }
  if (rate == 0 || !std::isfinite(ceilingDb)) {
    throw std::invalid_argument("the limiter needs a rate and a finite ceiling");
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
  phases_.resize(static_cast<size_t>(kOversampling - 1) * taps);
  for (int p = 1; p < kOversampling; ++p) {
    double* row = &phases_[static_cast<size_t>(p - 1) * taps];
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
      // Tap i weighs the input kHalfTaps - 1 - i samples before the centre.
      row[i] = Kernel(static_cast<double>(p) / kOversampling - (i - kHalfTaps + 1), kHalfTaps);
      sum += row[i];
    }
    for (int i = 0; i < taps; ++i) row[i] /= sum;
  }
  double widest = 1.0;  // the largest sum of magnitudes of a row
  for (int p = 0; p < kOversampling - 1; ++p) {
    double sum = 0;
    for (int i = 0; i < taps; ++i) sum += std::fabs(phases_[static_cast<size_t>(p) * taps + i]);
    widest = std::max(widest, sum);
  }
  loudSample_ = ceiling_ / widest * (1.0 - 1e-9);
  lastLoud_ = -taps;
  history_.assign(static_cast<size_t>(channels) * 2 * taps, 0.0);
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
  double peak = 0;
  for (int c = 0; c < channels_; ++c) {
    const double* window = &history_[static_cast<size_t>(c) * 2 * taps + historyAt_];
    peak = std::max(peak, std::fabs(window[kHalfTaps - 1]));
    for (int p = 0; p < kOversampling - 1; ++p) {
      const double* row = &phases_[static_cast<size_t>(p) * taps];
      double v = 0;
      for (int i = 0; i < taps; ++i) v += row[i] * window[i];
      peak = std::max(peak, std::fabs(v));
    }
  }
  return peak;
}

// The smallest required gain of the last minFrames_ frames.
double TruePeakLimiter::WindowMinimum(double required) {
  const int64_t size = minFrames_;
  while (minCount_ > 0 && minGain_[static_cast<size_t>((minHead_ + minCount_ - 1) % size)] >= required) {
    --minCount_;
  }
  const size_t back = static_cast<size_t>((minHead_ + minCount_) % size);
  minFrame_[back] = frame_;
  minGain_[back] = required;
  ++minCount_;
  while (minFrame_[static_cast<size_t>(minHead_)] <= frame_ - size) {
    minHead_ = (minHead_ + 1) % size;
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
  if (gain < 1.0) stats_.maxReductionDb = std::max(stats_.maxReductionDb, -20.0 * std::log10(gain));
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
      double* h = &history_[static_cast<size_t>(c) * 2 * taps];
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
    delayAt_ = (delayAt_ + 1) % latency_;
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
