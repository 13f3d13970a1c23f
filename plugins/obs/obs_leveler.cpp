// A tech object behind an OBS audio filter; see obs_leveler.h.
#include "plugins/obs/obs_leveler.h"

#include <new>

#include "DLL_TAMBORIX/tech_wrapper.h"

namespace tamborix_obs {

using tamborix_plugins::Control;
using tamborix_plugins::ControlKind;
using tamborix_plugins::kControlCount;
using tamborix_plugins::kControls;

ObsLeveler* ObsLeveler::Create() {
  ZALTechWrapper* tech = ZALCreateTechInstance();
  if (tech == nullptr) return nullptr;
  ObsLeveler* leveler = new (std::nothrow) ObsLeveler(tech);
  // No leveler exists to own the tech object at this point, so it is released here.
  if (leveler == nullptr) ZALDestroyTechInstance(tech);
  return leveler;
}

ObsLeveler::ObsLeveler(ZALTechWrapper* tech) : tech_(tech) {
  for (int c = 0; c < kControlCount; ++c) {
    wanted_[c].store(static_cast<int32_t>(kControls[c].defaultValue), std::memory_order_relaxed);
  }
}

ObsLeveler::~ObsLeveler() { ZALDestroyTechInstance(tech_); }

// Out-of-range values are clamped rather than refused: an input gain of 40 is recorded as 30, and
// a toggle value of 5 as 1.
void ObsLeveler::SetControl(Control control, int32_t value) {
  const tamborix_plugins::ControlInfo& info = kControls[control];
  if (info.kind == ControlKind::kToggle) {
    value = value != 0 ? 1 : 0;
  } else {
    const int32_t low = static_cast<int32_t>(info.minimum);
    const int32_t high = static_cast<int32_t>(info.maximum);
    value = value < low ? low : value > high ? high : value;
  }
  // Relaxed order is enough because each control stands alone and no other data is published
  // through it.
  wanted_[control].store(value, std::memory_order_relaxed);
}

// Initialises the tech only when the rate or the map changes. Maps are compared by address, which
// works because ChannelMapOf returns the same static object for a layout. A failed result is kept
// too, so the same pair is not tried again on every packet.
bool ObsLeveler::Prepare(uint32_t rate, const ChannelMap& map) {
  if (rate == rate_ && &map == map_) return ready_;
  rate_ = rate;
  map_ = &map;
  const uint32_t channels = static_cast<uint32_t>(map.techChannels);
  ready_ = tech_->LockedInit(rate, channels, channels, true);
  resend_ = true;
  return ready_;
}

void ObsLeveler::ApplyControls() {
  for (int c = 0; c < kControlCount; ++c) {
    // Read once, so that the value sent and the value remembered agree even if SetControl runs in
    // between; the newer value goes out at the next Process.
    const int32_t value = wanted_[c].load(std::memory_order_relaxed);
    if (value == sent_[c] && !resend_) continue;
    tech_->SetParameter(kControls[c].parameterId, value);
    sent_[c] = value;
  }
  resend_ = false;
}

void ObsLeveler::Process(float* const planes[], uint32_t frames, uint32_t rate,
                         const ChannelMap& map) {
  if (!Prepare(rate, map)) return;
  ApplyControls();
  for (uint32_t done = 0; done < frames;) {
    // Pieces never exceed the frame buffers: 1200 frames go through as 512, 512 and 176.
    const uint32_t piece = frames - done < kChunkFrames ? frames - done : kChunkFrames;
    ProcessPiece(planes, done, piece);
    done += piece;
  }
}

// The whole piece is read before any of it is written: the output goes back
// into the planes it came from.
void ObsLeveler::ProcessPiece(float* const planes[], uint32_t at, uint32_t frames) {
  const ChannelMap& map = *map_;
  const int channels = map.techChannels;
  for (int p = 0; p < channels; ++p) {
    // The tech's frames are interleaved: position p of frame f lies at f * channels + p, hence the
    // stride of channels.
    float* frame = inputFrames_ + p;
    const int8_t source = map.feed[p];
    if (source == kSilent) {
      for (uint32_t f = 0; f < frames; ++f, frame += channels) *frame = 0.0f;
    } else {
      const float* in = planes[source] + at;
      for (uint32_t f = 0; f < frames; ++f, frame += channels) *frame = in[f];
    }
  }
  tech_->Process(inputFrames_, frames, outputFrames_);
  // Positions that no OBS channel takes are dropped. In 4.0, channel 3 feeds positions 4 and 5 but
  // gets back only position 4.
  for (int c = 0; c < map.obsChannels; ++c) {
    float* out = planes[c] + at;
    const float* frame = outputFrames_ + map.take[c];
    for (uint32_t f = 0; f < frames; ++f, frame += channels) out[f] = *frame;
  }
}

}  // namespace tamborix_obs
