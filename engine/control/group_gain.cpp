// The gain a channel group's signal gets inside the engine, for meters.
#include "engine/engine.h"
#include "engine/stages/stage_constants.h"

namespace {

// The engine channel whose record carries the group's gains and flags.
int FirstChannel(ChannelGroup group) {
  switch (group) {
    case kGroupFront: return kFrontLeft;
    case kGroupBack: return kBackLeft;
    case kGroupCentre: return kCentre;
    case kGroupLfe: return kLfe;
    case kGroupSide: return kSideLeft;
  }
  return kFrontLeft;
}

}  // namespace

double EngineGroupGain(const EngineState& s, ChannelGroup group) {
  if (group == kGroupSide && Params(s, kSideLeft).sidePairOn == 0) return 0.0;
  if (s.enabled == 0) return static_cast<float>(s.bypassGain);
  const ChannelState* channel = Params(s, FirstChannel(group)).state;
  if (channel == nullptr) return 0.0;
  if (group == kGroupLfe || channel->holdFlag != 0) return 1.0;
  return static_cast<double>(channel->normalizerGain) * static_cast<double>(channel->levelGain) *
         static_cast<double>(kOutputFactor);
}
