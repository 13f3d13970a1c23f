/*
 * Measures one stream by handing its frames to a meter::Meter, either in line or through a
 * MeterThread, and turns the meter's errors into exceptions that name the stream. The constructor
 * opens the meter, so a constructed object always holds an open one; speakers and the thread are
 * set up next, then frames are added. Result and Curve drain the thread before they read, because
 * the worker and the caller share the meter without a lock of its own.
 */
#include "loudness/meter/loudness_meter.h"

#include <sndfile.h>

#include <algorithm>
#include <string>

#include "loudness/errors.h"
#include "loudness/meter/meter_thread.h"

namespace tamborix {

namespace {

using meter::ChannelRole;

// The role of a speaker libsndfile names; false for one it leaves unnamed.
// A back pair beside a side pair is the 7.1 back at 135 degrees (1.0), and
// either pair alone the surrounds; the rear centre counts as 1.0.
bool RoleOfSpeaker(int speaker, bool side, ChannelRole* role) {
  switch (speaker) {
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_CENTER:
    case SF_CHANNEL_MAP_REAR_CENTER: *role = ChannelRole::kFront; return true;
    case SF_CHANNEL_MAP_LFE: *role = ChannelRole::kExcluded; return true;
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_REAR_RIGHT:
      *role = side ? ChannelRole::kFront : ChannelRole::kSurround;
      return true;
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_SIDE_RIGHT: *role = ChannelRole::kSurround; return true;
    default: return false;
  }
}

std::string MeasureFailure(const std::string& path, const std::string& why) {
  return "cannot measure the loudness of " + path + ": " + why;
}

}  // namespace

LoudnessMeter::LoudnessMeter(const std::string& path, int channels, uint32_t rate, bool curve)
    : path_(path), channels_(channels), wantCurve_(curve) {
  // Open checks the channel count before the rate, so a stream wrong in both is reported for its
  // channels.
  switch (meter_.Open(channels, rate)) {
    case meter::MeterError::kNone: return;
    case meter::MeterError::kRate:
      // kRate covers both ends of the range: 3000 Hz takes this branch, 3000000 Hz the message
      // below.
      if (rate < meter::kLowestRate) {
        throw UsageError(MeasureFailure(
            path, "its rate of " + std::to_string(rate) + " Hz is below the lowest the loudness "
            "meter takes, " + std::to_string(meter::kLowestRate) + " Hz (BS.1770's K-weighting " +
            "has its shelf at 1682 Hz, which must lie below half the rate)"));
      }
      throw UsageError(MeasureFailure(path, "its rate of " + std::to_string(rate) +
                                                " Hz is above the highest the loudness meter "
                                                "takes, " + std::to_string(meter::kHighestRate) +
                                                " Hz"));
    case meter::MeterError::kChannels:
      throw UsageError(MeasureFailure(path, "it has " + std::to_string(channels) +
                                                " channels; the loudness meter takes 1 to " +
                                                std::to_string(meter::kMostChannels)));
    default: throw RunError(MeasureFailure(path, "out of memory"));
  }
}

// Defined here because the header only declares MeterThread, and unique_ptr needs the whole type
// to delete it. thread_ is declared after meter_, so the worker is joined before the meter it
// feeds is destroyed.
LoudnessMeter::~LoudnessMeter() = default;

// Weights are applied as each 100 ms step closes, so a later call would leave earlier steps with
// the old ones.
void LoudnessMeter::SetSpeakers(const std::vector<int>& map) {
  if (map.size() != static_cast<size_t>(channels_)) return;
  // Searched before the loop since a rear pair's weight depends on the whole map: 1.41 alone, 1.0
  // beside a side speaker.
  const bool side = std::find(map.begin(), map.end(), SF_CHANNEL_MAP_SIDE_LEFT) != map.end() ||
                    std::find(map.begin(), map.end(), SF_CHANNEL_MAP_SIDE_RIGHT) != map.end();
  for (int c = 0; c < channels_; ++c) {
    ChannelRole role;
    // A speaker without a role keeps its WAV-order weight; `role` is unset then.
    if (RoleOfSpeaker(map[c], side, &role)) meter_.SetRole(c, role);
  }
}

void LoudnessMeter::RunOnThread() {
  if (thread_) return;
  // The error Add returns can be dropped: the meter remembers running out of memory, and Result
  // throws for it.
  thread_ = std::make_unique<MeterThread>(
      channels_, [this](const float* x, int64_t frames) { meter_.Add(x, frames); });
}

void LoudnessMeter::Add(const float* interleaved, int64_t frames) {
  if (thread_) {
    thread_->Push(interleaved, frames);
  } else {
    meter_.Add(interleaved, frames);
  }
}

void LoudnessMeter::AddLent(const float* interleaved, int64_t frames) {
  if (thread_) {
    thread_->Lend(interleaved, frames);
  } else {
    meter_.Add(interleaved, frames);
  }
}

void LoudnessMeter::Drain() const {
  if (thread_) thread_->Drain();
}

Loudness LoudnessMeter::Result() const {
  Drain();
  meter::MeterReading m;
  // The meter is open, so running out of memory is the failure left.
  if (meter_.Read(&m) != meter::MeterError::kNone) {
    throw RunError(MeasureFailure(path_, "out of memory"));
  }
  return LoudnessOf(m, channels_);
}

std::vector<double> LoudnessMeter::Curve() const {
  Drain();
  std::vector<double> curve;
  if (!wantCurve_) return curve;
  curve.reserve(static_cast<size_t>(meter_.Steps()));
  // One value per closed step: 10 s at 48000 Hz is 100 steps of 4800 frames, and a trailing part
  // of a step adds none.
  for (int64_t k = 0; k < meter_.Steps(); ++k) curve.push_back(meter_.ShortTermAt(k));
  return curve;
}

}  // namespace tamborix
