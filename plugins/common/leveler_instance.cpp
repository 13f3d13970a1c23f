// One plugin instance over one leveler tech; see leveler_instance.h.
#include "plugins/common/leveler_instance.h"

#include <cmath>
#include <new>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "DLL_TAMBORIX/tech_meters.h"
#include "DLL_TAMBORIX/tech_wrapper.h"

namespace tamborix_plugins {

namespace {

// The host's rate as the tech takes it; the tech snaps it to one of its
// three table rates.
uint32_t TechRate(double sampleRate) {
  if (!(sampleRate > 0.0)) return 0;
  if (sampleRate >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(std::lround(sampleRate));
}

// A control port's value as the tech's integer host value. Toggles follow
// the plugin standards (above zero is on); numbers are limited to the port's
// range and rounded to the nearest whole value. A value that is not a number
// keeps the previous one.
int32_t HostValue(const ControlInfo& info, float value, int32_t previous) {
  if (std::isnan(value)) return previous;
  if (info.kind == ControlKind::kToggle) return value > 0.0f ? 1 : 0;
  if (value < info.minimum) value = info.minimum;
  if (value > info.maximum) value = info.maximum;
  return static_cast<int32_t>(std::floor(value + 0.5f));
}

constexpr TechMeterGroup kMeterGroups[kMeterCount] = {
    TechMeterGroup::kFront, TechMeterGroup::kCenter, TechMeterGroup::kBack,
    TechMeterGroup::kSide};

}  // namespace

LevelerInstance* LevelerInstance::Create(const Layout& layout, double sampleRate) {
  ZALTechWrapper* tech = ZALCreateTechInstance();
  if (tech == nullptr) return nullptr;
  LevelerInstance* instance = new (std::nothrow) LevelerInstance(layout, TechRate(sampleRate), tech);
  if (instance == nullptr) {
    ZALDestroyTechInstance(tech);
    return nullptr;
  }
  if (!instance->Initialise()) {
    delete instance;
    return nullptr;
  }
  return instance;
}

LevelerInstance::LevelerInstance(const Layout& layout, uint32_t sampleRate, ZALTechWrapper* tech)
    : layout_(layout),
      sampleRate_(sampleRate),
      tech_(tech),
      // The module's factory makes only leveler techs.
      leveler_(static_cast<ZALTechWrapperTamborix_Lib*>(tech)) {
  for (int c = 0; c < kControlCount; ++c) {
    sent_[c] = static_cast<int32_t>(kControls[c].techDefault);
  }
}

LevelerInstance::~LevelerInstance() { ZALDestroyTechInstance(tech_); }

bool LevelerInstance::Initialise() {
  const uint32_t channels = static_cast<uint32_t>(layout_.channels);
  const bool ok = tech_->LockedInit(sampleRate_, channels, channels, true);
  resend_ = true;
  framesSinceInit_ = 0;
  return ok;
}

void LevelerInstance::Activate() {
  Initialise();
  WriteOutputs();
}

void LevelerInstance::ConnectPort(uint32_t portIndex, float* data) {
  if (portIndex >= static_cast<uint32_t>(PortCount(layout_))) return;
  const Port port = PortAt(layout_, static_cast<int>(portIndex));
  switch (port.role) {
    case PortRole::kAudioIn: audioIn_[port.index] = data; break;
    case PortRole::kAudioOut: audioOut_[port.index] = data; break;
    case PortRole::kControl: controls_[port.index] = data; break;
    case PortRole::kMeter: meters_[port.index] = data; break;
    case PortRole::kLatency:
      latency_ = data;
      // Some hosts read the latency before the first run.
      if (latency_ != nullptr) {
        *latency_ = static_cast<float>(leveling_ ? kLatencyLeveled : kLatencyBypassed);
      }
      break;
  }
}

void LevelerInstance::ApplyControls() {
  for (int c = 0; c < layout_.controls; ++c) {
    if (controls_[c] == nullptr) continue;
    const int32_t value = HostValue(kControls[c], *controls_[c], sent_[c]);
    if (value == sent_[c] && !resend_) continue;
    tech_->SetParameter(kControls[c].parameterId, value);
    sent_[c] = value;
  }
  resend_ = false;
  leveling_ = sent_[kControlLeveling] != 0;
}

void LevelerInstance::Run(uint32_t sampleCount) {
  ApplyControls();

  const uint32_t channels = static_cast<uint32_t>(layout_.channels);
  uint32_t done = 0;
  while (done < sampleCount) {
    const uint32_t frames = sampleCount - done < kChunkFrames ? sampleCount - done : kChunkFrames;
    // Read the whole piece before writing any of it: hosts may process in
    // place (an output port connected to its input's buffer).
    for (uint32_t c = 0; c < channels; ++c) {
      const float* in = audioIn_[c];
      float* frame = inputFrames_ + c;
      if (in == nullptr) {
        for (uint32_t f = 0; f < frames; ++f, frame += channels) *frame = 0.0f;
      } else {
        in += done;
        for (uint32_t f = 0; f < frames; ++f, frame += channels) *frame = in[f];
      }
    }
    tech_->Process(inputFrames_, frames, outputFrames_);
    for (uint32_t c = 0; c < channels; ++c) {
      float* out = audioOut_[c];
      if (out == nullptr) continue;
      out += done;
      const float* frame = outputFrames_ + c;
      for (uint32_t f = 0; f < frames; ++f, frame += channels) out[f] = *frame;
    }
    done += frames;
  }
  if (framesSinceInit_ < kStagingFrames) {
    framesSinceInit_ += sampleCount < kStagingFrames ? sampleCount : kStagingFrames;
  }

  WriteOutputs();
}

void LevelerInstance::WriteOutputs() {
  if (latency_ != nullptr) {
    *latency_ = static_cast<float>(leveling_ ? kLatencyLeveled : kLatencyBypassed);
  }
  // The tech has run no block yet while it has taken fewer input frames than
  // a block: its gains do not exist yet, and every group is as if held (the
  // bypass gain while leveling is off, silence for a side pair that is off).
  const bool blockRun = framesSinceInit_ >= kStagingFrames;
  for (int m = 0; m < layout_.meters; ++m) {
    if (meters_[m] == nullptr) continue;
    double db = 0.0;
    if (blockRun) {
      db = TechGroupGainDb(*leveler_, kMeterGroups[m]);
    } else if (m == kMeterSide && sent_[kControlSidePair] == 0) {
      db = kMeterMinimumDb;
    } else if (!leveling_) {
      db = sent_[kControlBypassGain];
    }
    if (!(db > kMeterMinimumDb)) db = kMeterMinimumDb;
    if (db > kMeterMaximumDb) db = kMeterMaximumDb;
    *meters_[m] = static_cast<float>(db);
  }
}

}  // namespace tamborix_plugins
