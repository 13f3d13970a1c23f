// Parameter setters with their range checks, and the checked copies.
#include "engine/engine.h"
#include "engine/setup/parameter_ranges.h"

namespace {

constexpr int32_t kStored = 0;
constexpr int32_t kRefused = 1;

// A refused value leaves the field as it was. NaN is refused because both comparisons in Accepts()
// are false for it.
int32_t SetChecked(SharedField<float>& field, float value, FloatRange range) {
  if (!range.Accepts(value)) return kRefused;
  field = value;
  return kStored;
}

// A block length that the length design knows: every multiple of 8 from 160
// to 504, every multiple of 16 from 512 to 1008. Others are refused.
bool IsListedBlockLength(int32_t length) {
  if (!kBlockLengthRange.Accepts(length)) return false;
  // Above 504 the length design halves the block, so a multiple of 16 is needed to keep the pass a
  // multiple of 8: 528 gives 264, while 520 would give 260 and is refused. The limit 1008 gives
  // 504, the last entry of the reciprocal table. Lengths 505 to 511 fail both branches.
  return length <= 504 ? length % 8 == 0 : (length >= 512 && length % 16 == 0);
}

}  // namespace

int32_t EngineSetInputGain(EngineState& s, float gain) {
  return SetChecked(s.inputGain, gain, kInputGainRange);
}
int32_t EngineSetOutputGain(EngineState& s, float gain) {
  return SetChecked(s.outputGain, gain, kOutputGainRange);
}
int32_t EngineSetBypassGain(EngineState& s, float gain) {
  return SetChecked(s.bypassGain, gain, kBypassGainRange);
}
int32_t EngineSetFrontTrim(EngineState& s, float trim) {
  return SetChecked(s.frontTrim, trim, kTrimRange);
}
int32_t EngineSetCenterTrim(EngineState& s, float trim) {
  return SetChecked(s.centerTrim, trim, kTrimRange);
}
int32_t EngineSetBackTrim(EngineState& s, float trim) {
  return SetChecked(s.backTrim, trim, kTrimRange);
}
int32_t EngineSetSideTrim(EngineState& s, float trim) {
  return SetChecked(s.sideTrim, trim, kTrimRange);
}

// The switch is stored in both records of the side pair, after the check, so a refused value
// changes neither of them.
int32_t EngineSetSidePair(EngineState& s, int32_t on) {
  if (!kSwitchRange.Accepts(on)) return kRefused;
  Params(s, kE6).sidePairOn = on;
  Params(s, kE7).sidePairOn = on;
  return kStored;
}

// The mode is held per channel, and the single check ahead of the loop means that a refusal leaves
// all channels on their former mode. The range 0 to 2 matches the three-entry mode tables.
int32_t EngineSetMode(EngineState& s, int32_t mode) {
  if (!kModeRange.Accepts(mode)) return kRefused;
  for (int e = kE0; e <= kE7; ++e) Params(s, e).mode = mode;
  return kStored;
}

// Each field is checked on its own: one out of range is skipped, q keeps its own value there, and
// the rest are still copied, with no report to the caller. The state pointer is not copied. p and
// q may be the same record, as in channel setup; the values then stay put and only the length
// constants are recomputed.
void CopyChannelParams(const ChannelParams& p, ChannelParams& q) {
  if (kModeRange.Accepts(p.mode)) q.mode = static_cast<int32_t>(p.mode);
  if (kMaxGainRange.Accepts(p.maxGain)) q.maxGain = p.maxGain;
  if (kRampScaleRange.Accepts(p.frontRampScale)) q.frontRampScale = p.frontRampScale;
  if (kRampScaleRange.Accepts(p.centerRampScale)) q.centerRampScale = p.centerRampScale;
  if (kRampScaleRange.Accepts(p.backRampScale)) q.backRampScale = p.backRampScale;
  if (kRampScaleRange.Accepts(p.sideRampScale)) q.sideRampScale = p.sideRampScale;
  if (IsListedBlockLength(p.blockLength)) {
    q.blockLength = p.blockLength;
    // The constants go into q's own state, and only if it is linked; without this step passLength
    // and its factors would still describe the old block length.
    if (q.state != nullptr) DesignLengthConstants(*q.state, q.blockLength);
  }
  if (kSwitchRange.Accepts(p.sidePairOn)) q.sidePairOn = static_cast<int32_t>(p.sidePairOn);
}

// The channels go first, then the engine-wide values under the same skip-if-refused rule.
// channelBank is not copied, so t keeps its own bank.
void CopyEngineParams(const EngineState& s, EngineState& t) {
  for (int e = kE0; e <= kE7; ++e) CopyChannelParams(Params(s, e), Params(t, e));
  if (kSwitchRange.Accepts(s.enabled)) t.enabled = static_cast<int32_t>(s.enabled);
  if (kInputGainRange.Accepts(s.inputGain)) t.inputGain = static_cast<float>(s.inputGain);
  if (kOutputGainRange.Accepts(s.outputGain)) t.outputGain = static_cast<float>(s.outputGain);
  if (kBypassGainRange.Accepts(s.bypassGain)) t.bypassGain = static_cast<float>(s.bypassGain);
  if (kTrimRange.Accepts(s.frontTrim)) t.frontTrim = static_cast<float>(s.frontTrim);
  if (kTrimRange.Accepts(s.centerTrim)) t.centerTrim = static_cast<float>(s.centerTrim);
  if (kTrimRange.Accepts(s.backTrim)) t.backTrim = static_cast<float>(s.backTrim);
  if (kTrimRange.Accepts(s.sideTrim)) t.sideTrim = static_cast<float>(s.sideTrim);
  if (kRateScaleRange.Accepts(s.rateScale)) t.rateScale = s.rateScale;
}
