// The leveling gain stage and its ceiling-hit smoother.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/stages/stages.h"
#include "engine_fixture.h"

namespace {

constexpr int kN = 256;

struct LevelerFixture : ::testing::Test {
  TestEngine engine{48000};
  EngineState& s = *engine.state;
  std::vector<std::vector<float>> buffers =
      std::vector<std::vector<float>>(kEngineChannels, std::vector<float>(kN, 0.1f));
  std::vector<std::vector<float>> outs =
      std::vector<std::vector<float>>(kEngineChannels, std::vector<float>(kN, 0.0f));
  float* bufferRows[kEngineChannels];
  float* outRows[kEngineChannels];

  void SetUp() override {
    for (int e = 0; e < kEngineChannels; ++e) {
      ChannelState& c = engine.Channel(e);
      c.lookAheadLength = 14;
      c.holdFlag = 0;
      c.peakLevel = 0.1f;
      bufferRows[e] = buffers[e].data();
      outRows[e] = outs[e].data();
    }
    engine.Channel(kE0).frontLeaderFirst = 1;
    engine.Channel(kE0).backLeaderFirst = 1;
    engine.Channel(kE0).sideLeaderFirst = 1;
    for (int g = 0; g < kChannelGroups; ++g) {
      float* env = GroupEnvelope(*engine.workspace, g, kN);
      std::fill(env, env + kN + 14, 0.0f);
    }
  }
  float* Envelope(int group) { return GroupEnvelope(*engine.workspace, group, kN); }
  void Run() {
    const LevelerGroups groups = {&Params(s, kE0), &Params(s, kE1), &Params(s, kE4),
                                  &Params(s, kE2), &Params(s, kE3), &Params(s, kE6),
                                  &Params(s, kE7), Params(s, kE6).sidePairOn != 0,
                                  Params(s, kE0).mode};
    ApplyLevelerGain(kN, groups, bufferRows, outRows, *engine.workspace);
  }
};

TEST_F(LevelerFixture, FlatGainGivesFourTimesGainTimesBuffer) {
  engine.Channel(kE0).levelGain = 0.5f;
  engine.Channel(kE0).targetGain = 0.5f;
  Run();
  for (int i = 0; i < kN; ++i) {
    EXPECT_EQ(outs[kE0][i], 0.5f * 0.1f * 4.0f);
    EXPECT_EQ(outs[kE1][i], 0.5f * 0.1f * 4.0f);
  }
  EXPECT_EQ(engine.Channel(kE0).levelRate, 1.1e-06f);  // mode 1 at 48000 Hz
  EXPECT_EQ(engine.Channel(kE0).lastLevelGain, 0.5f);
}

TEST_F(LevelerFixture, LevelRateByModeAndRate) {
  struct Case {
    int rate;
    int mode;
    float levelRate;
  };
  const Case cases[] = {{32000, 0, 1.0510511e-06f}, {44100, 2, 1.632653e-06f},
                        {48000, 0, 7e-07f},         {32000, 2, 2.2522522e-06f}};
  for (const Case& k : cases) {
    engine.Setup(k.rate);
    SetUp();
    EngineSetMode(s, k.mode);
    Run();
    EXPECT_EQ(engine.Channel(kE0).levelRate, k.levelRate) << k.rate << " " << k.mode;
  }
}

TEST_F(LevelerFixture, HeldGroupIsCopiedAndKeepsItsGainLfeIsCopied) {
  engine.Channel(kE2).holdFlag = 1;
  engine.Channel(kE3).holdFlag = 1;
  engine.Channel(kE2).levelGain = 0.7f;
  engine.Channel(kE2).targetGain = 3.0f;
  buffers[kE5][3] = -0.9f;
  Run();
  EXPECT_EQ(engine.Channel(kE2).levelGain, 0.7f);
  EXPECT_EQ(engine.Channel(kE2).lastLevelGain, 0.7f);
  EXPECT_EQ(outs[kE2], buffers[kE2]);
  EXPECT_EQ(outs[kE3], buffers[kE3]);
  EXPECT_EQ(outs[kE5], buffers[kE5]);
}

TEST_F(LevelerFixture, CentreDominanceDrivesThePairStep) {
  ChannelState& e0 = engine.Channel(kE0);
  ChannelState& e4 = engine.Channel(kE4);
  e0.levelGain = 1.0f;
  e0.targetGain = 2.0f;
  e4.levelGain = 1.0f;
  e4.targetGain = 1.5f;
  e4.peakLevel = 0.1f;  // equal to the leader's peak: the centre decides
  Run();
  EXPECT_EQ(e0.levelStep, (1.5f - 1.0f) * 1.1e-06f * 1.0f);
  e4.peakLevel = 0.05f;  // below the leader: the pair's own target
  e4.levelGain = 1.0f;
  e0.levelGain = 1.0f;
  Run();
  EXPECT_EQ(e0.levelStep, (2.0f - 1.0f) * 1.1e-06f);
  // The second channel leads when the flag says so.
  engine.Channel(kE0).frontLeaderFirst = 0;
  engine.Channel(kE1).targetGain = 3.0f;
  e0.levelGain = 1.0f;
  Run();
  EXPECT_EQ(e0.levelStep, (3.0f - 1.0f) * 1.1e-06f);
}

TEST_F(LevelerFixture, HitOnTheLastSampleAndAFreshStepNextBlock) {
  ChannelState& e4 = engine.Channel(kE4);
  e4.levelGain = 1.0f;
  e4.targetGain = 2.0f;
  Envelope(kGroupCentre)[kN - 1 + 13] = 0.3f;  // seen by the last sample only
  Run();
  EXPECT_EQ(e4.levelStep, 0.0f);
  const double before = 1.0 + 255 * 1.1e-06;  // ramped up to the last sample
  EXPECT_NEAR(e4.levelGain, before - (before - 0.235) / 14, 1e-5);
  Envelope(kGroupCentre)[kN - 1 + 13] = 0.0f;
  const float g = e4.levelGain;
  Run();
  EXPECT_EQ(e4.levelStep, (2.0f - g) * 1.1e-06f);
}

// The smoothing ramp of one isolated hit, worked out here from the stage's
// rule: a straight line in float steps of (b - a) / span from a, with a the
// gain before the hit, over the span samples starting at `first`.
std::vector<float> RampedCurve(std::vector<float> curve, int first, int span, float a, float b) {
  const float slope = (b - a) * (1.0f / static_cast<float>(span));
  float g = a;
  for (int k = 0; k < span; ++k) curve[first + k] = g = g + slope;
  return curve;
}

// One hit on a flat gain of 1.0 (step 0) at sample p, seen `distance`
// samples ahead: the curve the look-ahead makes is 1.0 up to p - 1 and the
// drop from there on.
TEST_F(LevelerFixture, IsolatedHitsAreRampedUnlessTheRampLiftsOverTheCeiling) {
  struct Case {
    const char* what;
    int p;          // the hit
    int distance;   // of the envelope value that causes it
    float value;    // that envelope value
    bool refused;   // the ramp would put envelope x gain over 0.235
  };
  const Case cases[] = {
      // A loud onset at the first sample after a held block: the ramp from
      // the held gain 1.0 would pass the onset at nearly 1.0.
      {"onset at sample 0", 0, 0, 0.47f, true},
      // A value just over the ceiling 13 samples ahead of sample 0: the ramp
      // from lastLevelGain stays under the ceiling.
      {"small hit at sample 0", 0, 13, 0.236f, false},
      {"small hit at sample 40", 40, 13, 0.236f, false},
      // The last 151 samples: the ramp goes before the hit.
      {"small hit at sample 200", 200, 13, 0.236f, false},
  };
  for (const Case& k : cases) {
    SetUp();
    ChannelState& e4 = engine.Channel(kE4);
    e4.levelGain = 1.0f;
    e4.targetGain = 1.0f;
    e4.lastLevelGain = 1.0f;
    float* env = Envelope(kGroupCentre);
    env[k.p + k.distance] = k.value;
    if (k.distance == 0) std::fill(env + k.p, env + kN + 14, k.value);  // the onset holds
    Run();
    const float* G = ScratchRow(*engine.workspace, 0, kN);
    const float* hitList = ScratchRow(*engine.workspace, 1, kN);
    ASSERT_EQ(hitList[0], static_cast<float>(k.p)) << k.what;
    const float reciprocal = 1.0f / static_cast<float>(k.distance + 1);
    const float drop = 1.0f - std::fabs(0.235f - 1.0f) * reciprocal;
    std::vector<float> unsmoothed(kN, 1.0f);
    std::fill(unsmoothed.begin() + k.p, unsmoothed.end(), drop);
    const std::vector<float> ramped =
        k.p + 150 < kN - 1 ? RampedCurve(unsmoothed, k.p, 150, 1.0f,  // G[p - 1] or lastLevelGain
                                         unsmoothed[k.p + 149 + (k.p == 0)])
                           : RampedCurve(unsmoothed, k.p - 149, 150, 1.0f, drop);
    bool rampOver = false;
    for (int i = 0; i < kN; ++i) rampOver = rampOver || env[i] * ramped[i] > 0.235f;
    EXPECT_EQ(rampOver, k.refused) << k.what;
    const std::vector<float>& expected = k.refused ? unsmoothed : ramped;
    for (int i = 0; i < kN; ++i) {
      ASSERT_EQ(G[i], expected[i]) << k.what << ", sample " << i;
      ASSERT_LE(env[i] * G[i], 0.235f) << k.what << ", sample " << i;
    }
    EXPECT_EQ(e4.levelGain, drop) << k.what;
    EXPECT_EQ(e4.lastLevelGain, G[kN - 1]) << k.what;
  }
}

// An envelope value just above the ceiling over the gain is first seen 13
// samples ahead and gives one isolated hit there.
TEST_F(LevelerFixture, CloseHitsAreNotSmoothedDistantOnesAre) {
  ChannelState& e4 = engine.Channel(kE4);
  const float g1 = 1.0f - std::fabs(0.235f - 1.0f) * (1.0f / 14.0f);  // after one hit at 1.0
  const float g2 = g1 - std::fabs(0.235f - g1) * (1.0f / 14.0f);     // after a second
  const float* G = ScratchRow(*engine.workspace, 0, kN);
  const float* hitList = ScratchRow(*engine.workspace, 1, kN);

  // Hits at 10 and 11, one sample apart: the first keeps its drop.
  e4.levelGain = 1.0f;
  e4.targetGain = 1.0f;
  e4.lastLevelGain = 1.0f;
  Envelope(kGroupCentre)[23] = 0.236f;
  Envelope(kGroupCentre)[24] = 0.25f;
  Run();
  ASSERT_EQ(hitList[0], 10.0f);
  ASSERT_EQ(hitList[1], 11.0f);
  EXPECT_EQ(G[9], 1.0f);
  EXPECT_EQ(G[10], g1);

  // Hits at 10 and 110: the first is ramped over the 100 samples after it.
  SetUp();
  e4.levelGain = 1.0f;
  e4.lastLevelGain = 1.0f;
  Envelope(kGroupCentre)[23] = 0.236f;
  Envelope(kGroupCentre)[123] = 0.255f;
  Run();
  ASSERT_EQ(hitList[0], 10.0f);
  ASSERT_EQ(hitList[1], 110.0f);
  EXPECT_EQ(G[9], 1.0f);
  EXPECT_NEAR(G[10], 1.0f + (g1 - 1.0f) / 100, 1e-6f);
  EXPECT_NEAR(G[110], g2, 1e-5f);
  for (int i = 11; i <= 110; ++i) EXPECT_LT(G[i], G[i - 1]) << i;
  EXPECT_EQ(G[111], g2);
}

TEST_F(LevelerFixture, HitsBelowTheCeilingNeverPushTheGainThroughZero) {
  ChannelState& e4 = engine.Channel(kE4);
  e4.levelGain = 0.2f;
  e4.targetGain = 0.2f;
  float* env = Envelope(kGroupCentre);
  std::fill(env, env + kN + 14, 5.0f);  // every sample far above the ceiling
  Run();
  const float* G = ScratchRow(*engine.workspace, 0, kN);
  for (int i = 0; i < kN; ++i) EXPECT_EQ(G[i], 0.2f) << i;
  EXPECT_EQ(e4.levelStep, 0.0f);
  EXPECT_EQ(ScratchRow(*engine.workspace, 1, kN)[255], 255.0f);  // every sample counted
}

TEST_F(LevelerFixture, GroupReturningFromHoldRampsFromItsOwnGain) {
  // The centre's curve runs first; the side pair is held, then comes back.
  EngineSetSidePair(s, 1);
  ChannelState& e6 = engine.Channel(kE6);
  ChannelState& e4 = engine.Channel(kE4);
  e4.levelGain = 0.0f;  // the centre's curve left in the scratch row is 0
  e4.targetGain = 0.0f;
  e6.holdFlag = 1;
  engine.Channel(kE7).holdFlag = 1;
  e6.levelGain = 1.0f;
  Run();
  EXPECT_EQ(e6.lastLevelGain, 1.0f);  // its own gain, not the centre's 0
  e6.holdFlag = 0;
  engine.Channel(kE7).holdFlag = 0;
  e6.targetGain = 1.0f;
  Envelope(kGroupSide)[0] = 0.47f;  // isolated hit at sample 0
  Run();
  const float* G = ScratchRow(*engine.workspace, 0, kN);
  for (int i = 0; i < kN; ++i) {
    EXPECT_GT(G[i], 0.0f) << i;
    EXPECT_LE(G[i], 1.0f) << i;
  }
  EXPECT_LT(G[0], 1.0f);
}

}  // namespace
