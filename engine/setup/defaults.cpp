// Construction defaults of the engine's parameters, and their restoration.
#include "engine/engine.h"

namespace {

constexpr float kDefaultTrim = 0.70794576f;  // -3 dB
constexpr float kDefaultRateScale = 0.5f;
constexpr float kDefaultMaxGain = 16.0f;
constexpr int32_t kDefaultMode = 1;

// The host-controlled values, shared by both default operations.
void SetEngineDefaults(EngineState& s) {
  s.enabled = 1;
  s.inputGain = 1.0f;
  s.outputGain = 1.0f;
  s.bypassGain = 1.0f;
  s.centerTrim = 1.0f;
  s.frontTrim = kDefaultTrim;
  s.backTrim = kDefaultTrim;
  s.sideTrim = kDefaultTrim;
  s.rateScale = kDefaultRateScale;
}

}  // namespace

// Works before and after a channel is linked: with a null state only the parameters are set,
// otherwise the pass length and its factors are redesigned so that they match the restored
// blockLength.
void ResetChannelParams(ChannelParams& p) {
  p.sidePairOn = 0;
  p.mode = kDefaultMode;
  p.maxGain = kDefaultMaxGain;
  p.centerRampScale = 1.0f;
  p.frontRampScale = 1.0f;
  p.backRampScale = 1.0f;
  p.sideRampScale = 1.0f;
  p.blockLength = kBlockLength;
  if (p.state != nullptr) DesignLengthConstants(*p.state, kBlockLength);
}

void EngineInitDefaults(EngineState& s) {
  for (int e = kE0; e <= kE7; ++e) {
    // Cleared before the reset below, which tests this pointer and would otherwise write through
    // an indeterminate one.
    Params(s, e).state = nullptr;
    ResetChannelParams(Params(s, e));
  }
  SetEngineDefaults(s);
  s.channelBank = nullptr;
}

// Leaves state and channelBank alone, so linked channels stay linked and their signal history and
// gains carry on.
void EngineRestoreDefaults(EngineState& s) {
  for (int e = kE0; e <= kE7; ++e) ResetChannelParams(Params(s, e));
  SetEngineDefaults(s);
}
