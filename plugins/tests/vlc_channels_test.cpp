// VLC's speaker masks on the leveler's host frame positions, against the
// positions the file tool gives the same speakers (tools/channel_layout.cpp):
// FL 0, FR 1, FC 2, LFE 3, BL 4, BR 5, SL 6, SR 7, VLC's channels in its own
// block order (L R ML MR RL RR RC C LFE).
#include <gtest/gtest.h>

#include <vector>

#include <vlc_common.h>
#include <vlc_es.h>

#include "plugins/vlc/vlc_channels.h"

namespace {

using tamborix_vlc::ChannelPlan;
using tamborix_vlc::PlanChannels;

struct Case {
  const char* name;
  uint32_t mask;
  std::vector<int> positions;  // in VLC's order
  int hostChannels;
  bool sidePair;
};

TEST(VlcChannels, LayoutsTakePositionsLikeTheFileTool) {
  const Case cases[] = {
      {"2.0", AOUT_CHANS_2_0, {0, 1}, 2, false},
      {"2.1", AOUT_CHANS_2_1, {0, 1, 3}, 4, false},
      {"3.0", AOUT_CHANS_3_0, {0, 1, 2}, 3, false},
      {"4.0", AOUT_CHANS_4_0, {0, 1, 4, 5}, 6, false},
      {"5.1", AOUT_CHANS_5_1, {0, 1, 4, 5, 2, 3}, 6, false},
      // Side speakers without back ones feed the back pair.
      {"5.1 side", AOUT_CHANS_5_0_MIDDLE | AOUT_CHAN_LFE, {0, 1, 4, 5, 2, 3}, 6, false},
      {"7.0", AOUT_CHANS_7_0, {0, 1, 6, 7, 4, 5, 2}, 8, true},
      {"7.1", AOUT_CHANS_7_1, {0, 1, 6, 7, 4, 5, 2, 3}, 8, true},
  };
  for (const Case& c : cases) {
    const ChannelPlan plan = PlanChannels(c.mask);
    EXPECT_EQ(plan.refusal, nullptr) << c.name;
    ASSERT_EQ(plan.channels, static_cast<int>(c.positions.size())) << c.name;
    EXPECT_EQ(std::vector<int>(plan.position, plan.position + plan.channels), c.positions) << c.name;
    EXPECT_EQ(plan.hostChannels, c.hostChannels) << c.name;
    EXPECT_EQ(plan.sidePair, c.sidePair) << c.name;
    EXPECT_FALSE(plan.mono) << c.name;
  }
}

TEST(VlcChannels, MonoFeedsTheFrontPair) {
  const ChannelPlan plan = PlanChannels(AOUT_CHAN_CENTER);
  EXPECT_EQ(plan.refusal, nullptr);
  EXPECT_TRUE(plan.mono);
  EXPECT_EQ(plan.channels, 1);
  EXPECT_EQ(plan.hostChannels, 2);
  EXPECT_EQ(plan.position[0], 0);
}

TEST(VlcChannels, LayoutsWithoutAPlaceAreRefused) {
  for (uint32_t mask : {uint32_t{AOUT_CHANS_6_1_MIDDLE}, uint32_t{AOUT_CHANS_8_1},
                        uint32_t{AOUT_CHANS_4_CENTER_REAR}, uint32_t{0}, uint32_t{0x8000}}) {
    const ChannelPlan plan = PlanChannels(mask);
    EXPECT_NE(plan.refusal, nullptr) << mask;
    EXPECT_EQ(plan.channels, 0) << mask;
  }
}

}  // namespace
