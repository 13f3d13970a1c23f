// A player's stream through one leveler tech; see stream_leveler.h.
#include "plugins/vlc/stream_leveler.h"

#include <new>
#include <utility>

#include "DLL_TAMBORIX/tech_host_facts.h"
#include "DLL_TAMBORIX/tech_wrapper.h"

namespace tamborix_vlc {

// Owns one tech for a stream and levels interleaved float audio through it in chunks. Process and
// Drain both go through Run, which spreads each stream frame onto host positions, runs the tech
// and gathers the result back; Drain differs only in feeding silence. Initialise must succeed
// before any of that, and Reset repeats it with the stored settings.
StreamLeveler* StreamLeveler::Create(const ChannelPlan& plan, uint32_t rate,
                                     const std::vector<Setting>& settings) {
  if (plan.refusal != nullptr || plan.channels <= 0 || plan.hostChannels > kMaxStreamChannels) {
    return nullptr;
  }
  ZALTechWrapper* tech = ZALCreateTechInstance();
  if (tech == nullptr) return nullptr;
  StreamLeveler* leveler = nullptr;
  try {
    leveler = new StreamLeveler(plan, rate, tech, settings);
  } catch (const std::bad_alloc&) {
    // A constructor that throws never gets its destructor run, so the tech is still Create's to
    // destroy here. Once construction succeeds, deleting the leveler destroys it.
    ZALDestroyTechInstance(tech);
    return nullptr;
  }
  if (!leveler->Initialise()) {
    delete leveler;
    return nullptr;
  }
  return leveler;
}

StreamLeveler::StreamLeveler(const ChannelPlan& plan, uint32_t rate, ZALTechWrapper* tech,
                             std::vector<Setting> settings)
    : plan_(plan),
      rate_(rate),
      tech_(tech),
      settings_(std::move(settings)),
      hostIn_(kChunkFrames * plan.hostChannels, 0.0f),
      hostOut_(kChunkFrames * plan.hostChannels, 0.0f) {}

StreamLeveler::~StreamLeveler() { ZALDestroyTechInstance(tech_); }

bool StreamLeveler::Initialise() {
  const uint32_t channels = static_cast<uint32_t>(plan_.hostChannels);
  if (!tech_->LockedInit(rate_, channels, channels, true)) return false;
  // Set before the caller's settings, so an entry there with the same parameter id would override
  // the plan's choice.
  if (!tech_->SetParameter(kParamSidePair, plan_.sidePair ? 1 : 0)) return false;
  leveling_ = true;
  for (const Setting& s : settings_) {
    if (!tech_->SetParameter(s.parameterId, s.value)) return false;
    // PendingFrames computes the delay from this copy, so it has to follow what the tech was told;
    // if leveling is set twice, the last value wins.
    if (s.parameterId == kParamLeveling) leveling_ = s.value != 0;
  }
  return true;
}

bool StreamLeveler::Reset() { return Initialise(); }

uint32_t StreamLeveler::PendingFrames() const { return TechStreamDelay(leveling_); }

void StreamLeveler::Run(const float* in, float* out, uint32_t count) {
  const int n = plan_.channels;
  const int h = plan_.hostChannels;
  while (count > 0) {
    // A count of 1200 runs as 512, 512 and 176 frames, so the host buffers never overflow.
    const uint32_t frames = count < kChunkFrames ? count : kChunkFrames;
    float* host = hostIn_.data();
    for (uint32_t f = 0; f < frames; ++f, host += h) {
      if (in == nullptr) {
        for (int k = 0; k < n; ++k) host[plan_.position[k]] = 0.0f;
        if (plan_.mono) host[1] = 0.0f;
        continue;
      }
      for (int k = 0; k < n; ++k) host[plan_.position[k]] = in[k];
      if (plan_.mono) host[1] = in[0];
      in += n;
    }
    // The whole chunk has been read by now, which is what lets `out` be the same buffer as `in`.
    tech_->Process(hostIn_.data(), frames, hostOut_.data());
    const float* leveled = hostOut_.data();
    for (uint32_t f = 0; f < frames; ++f, leveled += h, out += n) {
      // For mono this reads host position 0 only; the second front channel is dropped.
      for (int k = 0; k < n; ++k) out[k] = leveled[plan_.position[k]];
    }
    count -= frames;
  }
}

void StreamLeveler::Process(float* frames, uint32_t count) { Run(frames, frames, count); }

void StreamLeveler::Drain(float* frames) { Run(nullptr, frames, PendingFrames()); }

}  // namespace tamborix_vlc
