#include "python/src/array_channels.h"

#include "tools/file/channel_layout.h"

namespace tamborix::python {

namespace {

// An array has no channel map: its channels sit in WAV order.
ChannelPlan ArrayPlan(int channels) { return PlanChannels("audio", channels, {}, false); }

}  // namespace

HostChannels ArrayChannels(int channels) {
  const ChannelPlan plan = ArrayPlan(channels);
  return HostChannels(plan.position, plan.hostChannels);
}

bool DefaultSidePair(int channels) { return ArrayPlan(channels).UsesSidePair(); }

}  // namespace tamborix::python
