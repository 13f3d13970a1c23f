/*
 * Passes interleaved float frames to a libebur128 state and turns what it measured into loudness
 * and peak figures. The constructor rejects rates and channel counts out of range, opens the state
 * and weights the channels by position; SetSpeakers can then replace those weights from a channel
 * map. Add cuts the frames at each short-term point when a curve is wanted, so that the reading is
 * taken at that exact frame. Result reads the figures for what has been added so far.
 */
#include "loudness/meter/ebur128_meter.h"

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "loudness/errors.h"

namespace tamborix {

namespace {

// Zero, negative values and NaN all give -inf. A linear 0.5 gives about -6.02 dB.
double Decibels(double linear) {
  if (!(linear > 0)) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(linear);
}

// The frame at which short-term point k is taken: the end of its step.
int64_t PointFrame(int64_t k, uint32_t rate) {
  // Each point is rounded from k itself, so rounding errors do not add up: at 11025 Hz the first
  // points fall at frames 1103 and 2205, where repeated steps of 1103 would reach 2206.
  return static_cast<int64_t>(std::llround(static_cast<double>(k + 1) * kCurveStep * rate));
}

}  // namespace

LoudnessMeter::LoudnessMeter(const std::string& path, int channels, uint32_t rate, bool curve)
    : channels_(channels), rate_(rate), wantCurve_(curve), nextPoint_(PointFrame(0, rate)) {
  // libebur128's own limits on what it measures.
  constexpr uint32_t kLowestRate = 16, kHighestRate = 2822400;
  constexpr int kMostChannels = 64;
  // Both checks stand before ebur128_init: a constructor that throws never has its destructor run,
  // so no state may be open by then.
  if (rate < kLowestRate || rate > kHighestRate) {
    throw RunError("cannot measure the loudness of " + path + ": its rate of " +
                   std::to_string(rate) + " Hz is outside the " + std::to_string(kLowestRate) +
                   " to " + std::to_string(kHighestRate) + " Hz the measurement takes");
  }
  if (channels < 1 || channels > kMostChannels) {
    throw RunError("cannot measure the loudness of " + path + ": it has " +
                   std::to_string(channels) + " channels");
  }
  int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
  if (curve) mode |= EBUR128_MODE_S;
  state_ = ebur128_init(static_cast<unsigned>(channels), rate, mode);
  if (state_ == nullptr) {
    throw RunError("cannot measure the loudness of " + path + ": out of memory");
  }
  // libebur128's own map covers up to 5.1 (L R C unused Ls Rs). With seven
  // or eight channels positions 4 and 5 are the back pair at +-135 degrees
  // and 6 and 7 the side pair at +-90 degrees, as in a 7.1 layout.
  if (channels >= 7) {
    ebur128_set_channel(state_, 4, EBUR128_Mp135);
    ebur128_set_channel(state_, 5, EBUR128_Mm135);
    ebur128_set_channel(state_, 6, EBUR128_Mp090);
    if (channels == 8) ebur128_set_channel(state_, 7, EBUR128_Mm090);
  }
}

void LoudnessMeter::SetSpeakers(const std::vector<int>& map) {
  if (map.size() != static_cast<size_t>(channels_)) return;
  const auto has = [&](int a, int b) {
    return std::find(map.begin(), map.end(), a) != map.end() ||
           std::find(map.begin(), map.end(), b) != map.end();
  };
  const bool back = has(SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT);
  const bool side = has(SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT);
  for (int c = 0; c < channels_; ++c) {
    // -1 means no weight to set, as EBUR128_UNUSED is 0 and must still be passed on for the LFE. A
    // speaker not listed below keeps its present weight.
    int weight = -1;
    switch (map[c]) {
      case SF_CHANNEL_MAP_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT: weight = EBUR128_LEFT; break;
      case SF_CHANNEL_MAP_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT: weight = EBUR128_RIGHT; break;
      case SF_CHANNEL_MAP_CENTER:
      case SF_CHANNEL_MAP_FRONT_CENTER: weight = EBUR128_CENTER; break;
      case SF_CHANNEL_MAP_LFE: weight = EBUR128_UNUSED; break;
      // A rear or side pair on its own is the surround pair of a 5.1 layout. With both present
      // they take separate angles, where libebur128 weights the sides by 1.41 and the backs by 1.
      case SF_CHANNEL_MAP_REAR_LEFT: weight = side ? EBUR128_Mp135 : EBUR128_LEFT_SURROUND; break;
      case SF_CHANNEL_MAP_REAR_RIGHT: weight = side ? EBUR128_Mm135 : EBUR128_RIGHT_SURROUND; break;
      case SF_CHANNEL_MAP_SIDE_LEFT: weight = back ? EBUR128_Mp090 : EBUR128_LEFT_SURROUND; break;
      case SF_CHANNEL_MAP_SIDE_RIGHT: weight = back ? EBUR128_Mm090 : EBUR128_RIGHT_SURROUND; break;
      case SF_CHANNEL_MAP_REAR_CENTER: weight = EBUR128_Mp180; break;
      default: break;
    }
    if (weight >= 0) ebur128_set_channel(state_, static_cast<unsigned>(c), weight);
  }
}

LoudnessMeter::~LoudnessMeter() {
  if (state_ != nullptr) ebur128_destroy(&state_);
}

void LoudnessMeter::Add(const float* interleaved, int64_t frames) {
  while (frames > 0) {
    int64_t take = frames;
    // Stops at the next point. At 16 Hz or more the points lie at least 1.6 frames apart, so the
    // next one is still ahead after rounding and take is positive.
    if (wantCurve_) take = std::min<int64_t>(frames, nextPoint_ - frames_);
    if (take > 0) {
      ebur128_add_frames_float(state_, interleaved, static_cast<size_t>(take));
      interleaved += take * channels_;
      frames -= take;
      frames_ += take;
    }
    if (wantCurve_ && frames_ == nextPoint_) {
      double value = 0;
      if (ebur128_loudness_shortterm(state_, &value) != EBUR128_SUCCESS) {
        // A failed reading still gets an entry, so that index k keeps its time.
        value = -std::numeric_limits<double>::infinity();
      }
      curve_.push_back(value);
      nextPoint_ = PointFrame(++points_, rate_);
    }
  }
}

Loudness LoudnessMeter::Result() const {
  Loudness r;
  if (ebur128_loudness_global(state_, &r.integrated) != EBUR128_SUCCESS) {
    r.integrated = -std::numeric_limits<double>::infinity();
  }
  if (ebur128_loudness_range(state_, &r.range) != EBUR128_SUCCESS) r.range = 0;
  double sample = 0, truePeak = 0;
  for (int c = 0; c < channels_; ++c) {
    double s = 0, t = 0;
    if (ebur128_sample_peak(state_, static_cast<unsigned>(c), &s) == EBUR128_SUCCESS) {
      sample = std::max(sample, s);
    }
    if (ebur128_true_peak(state_, static_cast<unsigned>(c), &t) == EBUR128_SUCCESS) {
      truePeak = std::max(truePeak, t);
    }
  }
  r.samplePeak = Decibels(sample);
  // Taking the larger keeps the true peak from reading below the sample peak.
  r.truePeak = Decibels(std::max(truePeak, sample));
  return r;
}

}  // namespace tamborix
