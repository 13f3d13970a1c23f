// VLC's speakers on the tech's host frame positions; see vlc_channels.h.
#include "plugins/vlc/vlc_channels.h"

#include <vlc_common.h>
#include <vlc_es.h>

namespace tamborix_vlc {

namespace {

// Turns a VLC speaker mask into a ChannelPlan, or into a refusal with its reason. Masks that
// cannot be placed are turned away first, then single-speaker streams get the mono plan, and the
// rest are matched against kVlcOrder, whose order decides which stream channel each position
// belongs to.
constexpr int kNoPosition = -1;
constexpr int kBackLeft = 4, kBackRight = 5, kSideLeft = 6, kSideRight = 7;

struct Speaker {
  uint32_t bit;  // AOUT_CHAN_*
  int position;  // host position, or kNoPosition
};

// VLC's channel order within a block (vlc_aout.h's pi_vlc_chan_order_wg4).
constexpr Speaker kVlcOrder[] = {
    {AOUT_CHAN_LEFT, 0},          {AOUT_CHAN_RIGHT, 1},
    {AOUT_CHAN_MIDDLELEFT, kSideLeft}, {AOUT_CHAN_MIDDLERIGHT, kSideRight},
    {AOUT_CHAN_REARLEFT, kBackLeft},   {AOUT_CHAN_REARRIGHT, kBackRight},
    {AOUT_CHAN_REARCENTER, kNoPosition},
    {AOUT_CHAN_CENTER, 2},        {AOUT_CHAN_LFE, 3},
};

constexpr uint32_t kKnownSpeakers = AOUT_CHAN_LEFT | AOUT_CHAN_RIGHT | AOUT_CHAN_MIDDLELEFT |
                                    AOUT_CHAN_MIDDLERIGHT | AOUT_CHAN_REARLEFT |
                                    AOUT_CHAN_REARRIGHT | AOUT_CHAN_REARCENTER |
                                    AOUT_CHAN_CENTER | AOUT_CHAN_LFE;

// Leaves the channel counts at 0 and stores the pointer without copying the text, so `why` must
// outlive the plan, as a literal does.
ChannelPlan Refused(const char* why) {
  ChannelPlan plan;
  plan.refusal = why;
  return plan;
}

}  // namespace

ChannelPlan PlanChannels(uint32_t physical) {
  if (physical == 0) return Refused("the stream names no speakers");
  if ((physical & ~kKnownSpeakers) != 0) return Refused("the stream names a speaker VLC 3 does not define");
  // Refusing this speaker also keeps kNoPosition out of the loop below and leaves at most eight
  // speakers, exactly what `position` can hold.
  if (physical & AOUT_CHAN_REARCENTER) {
    return Refused("the rear centre speaker has no place among the leveler's groups "
                   "(front pair, centre, LFE, back pair, side pair)");
  }
  ChannelPlan plan;
  // position[0] keeps its default of 0, the front left.
  if (physical == AOUT_CHAN_CENTER || physical == AOUT_CHAN_LEFT || physical == AOUT_CHAN_RIGHT) {
    plan.channels = 1;
    plan.hostChannels = 2;
    plan.mono = true;
    return plan;
  }
  // One rear speaker is enough to keep the middle pair on the side positions.
  const bool hasBack = (physical & (AOUT_CHAN_REARLEFT | AOUT_CHAN_REARRIGHT)) != 0;
  int highest = 1;  // the front pair is always fed
  for (const Speaker& s : kVlcOrder) {
    if ((physical & s.bit) == 0) continue;
    int p = s.position;
    if (!hasBack && p == kSideLeft) p = kBackLeft;
    if (!hasBack && p == kSideRight) p = kBackRight;
    // Tested after the remapping, so a middle pair moved to the back does not turn the side pair
    // on.
    if (p >= kSideLeft) plan.sidePair = true;
    if (p > highest) highest = p;
    plan.position[plan.channels++] = p;
  }
  // Gaps count too: left, right and LFE take 0, 1 and 3, giving 4 host channels with position 2
  // unfed.
  plan.hostChannels = highest + 1;
  return plan;
}

}  // namespace tamborix_vlc
