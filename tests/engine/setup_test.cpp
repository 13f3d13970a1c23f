// Defaults, parameter ranges, per-rate setup and the length design.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/setup/rate_tables.h"
#include "engine/stages/reciprocal_table.h"
#include "engine_fixture.h"

namespace {

// The expected value is divided in long double and rounded to float afterwards, and the comparison
// is exact, so an entry that is one unit off fails. The range ends at 504, the largest pass length
// the length design yields in the tests below.
TEST(ReciprocalTable, EntryNIsOneOverN) {
  EXPECT_EQ(Reciprocal(1), 1.0f);
  EXPECT_EQ(Reciprocal(504), 0.0019841270f);
  EXPECT_EQ(Reciprocal(14), 1.0f / 14.0f);
  for (int n = 1; n <= 504; ++n) {
    EXPECT_EQ(Reciprocal(n), static_cast<float>(1.0L / n)) << n;
  }
}

// The two arrays run in opposite directions: the weights belonging to weightLevels[r] sit in
// weightTables[4 - r]. Range 1 is therefore checked in table 3 and range 3 in table 1. Code that
// indexes both arrays with the same number agrees only in the middle, at range 2.
TEST(RateSetup, WeightTablesAreStoredLoudestLastAgainstLevelsLoudestFirst) {
  TestEngine engine(48000);
  for (int e = 0; e < kEngineChannels; ++e) {
    const ChannelState& c = engine.Channel(e);
    // Range 0 (loudest): level 0.00033347553, weight of band 15 = 5.210555.
    EXPECT_EQ(c.weightLevels[0], 0.00033347553f);
    EXPECT_EQ(c.weightTables[4][15], 5.210555f);
    // Range 4 (quietest): level 0.00014712877, weight of band 15 = 36.782192.
    EXPECT_EQ(c.weightLevels[4], 0.00014712877f);
    EXPECT_EQ(c.weightTables[0][15], 36.782192f);
    // Range 1, band 0: 1.201785; range 3, band 1: 3.7665176.
    EXPECT_EQ(c.weightTables[3][0], 1.201785f);
    EXPECT_EQ(c.weightTables[1][1], 3.7665176f);
  }
}

TEST(RateSetup, EachRateHasItsTablesAndTags) {
  struct Case {
    int rate;
    // A whole number of samples, so 44100 Hz counts 44 for a millisecond and not 44.1.
    int samplesPerMs;
    int fullRateBands;
    float c0Band0;        // coefficient triples: 32000 Hz uses the 48000 Hz ones
    float weightRange0Band0;
    float levelRange4;
  };
  const Case cases[] = {
      {32000, 32, 5, 0.14417914f, 2.351278f, 0.0000922163f},
      {44100, 44, 4, 0.14189656f, 1.2947898f, 0.00017744346f},
      {48000, 48, 4, 0.14417914f, 1.1327333f, 0.00014712877f},
  };
  for (const Case& k : cases) {
    TestEngine engine(k.rate);
    for (int e = 0; e < kEngineChannels; ++e) {
      const ChannelState& c = engine.Channel(e);
      EXPECT_EQ(c.samplesPerMs, k.samplesPerMs) << k.rate;
      EXPECT_EQ(c.fullRateBands, k.fullRateBands) << k.rate;
      EXPECT_EQ(c.bandCoeffs[0][0], k.c0Band0) << k.rate;
      EXPECT_EQ(c.weightTables[4][0], k.weightRange0Band0) << k.rate;
      EXPECT_EQ(c.weightLevels[4], k.levelRange4) << k.rate;
    }
  }
  // The 32000 Hz engine shares every coefficient triple with the 48000 Hz one but has its own
  // weights. Checking both sides catches a setup that picks all tables by one rate index.
  TestEngine at32(32000);
  TestEngine at48(48000);
  for (int b = 0; b < kBandCount; ++b) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(at32.Channel(kE0).bandCoeffs[b][i], at48.Channel(kE0).bandCoeffs[b][i]);
    }
  }
  EXPECT_NE(at32.Channel(kE0).weightTables[0][15], at48.Channel(kE0).weightTables[0][15]);
}

TEST(RateSetup, LinksChannelsAndMemoryAreas) {
  TestEngine engine;
  EXPECT_EQ(engine.state->channelBank, engine.bank);
  for (int e = 0; e < kEngineChannels; ++e) {
    const ChannelState& c = engine.Channel(e);
    EXPECT_EQ(&c, &engine.bank->channels[e]);
    // The write pointer starts at the front of the ring. The offsets 17 and 543 split each
    // channel's area, leaving 17 floats ahead of historyA and 526 between the start of historyA
    // and that of historyB.
    EXPECT_EQ(c.decimatorRing, engine.memory->area[e]);
    EXPECT_EQ(c.decimatorWrite, c.decimatorRing);
    EXPECT_EQ(c.historyA, engine.memory->area[e] + 17);
    EXPECT_EQ(c.historyB, engine.memory->area[e] + 543);
    // The sweep list holds pointers into this same channel's bandState, so it has to be linked
    // again whenever the channel records move.
    EXPECT_EQ(c.sweepList[0], &c.bandState[0]);
    EXPECT_EQ(c.sweepList[31], &c.bandState[31]);
    EXPECT_EQ(c.sweepCount, 32);
  }
  // Records are addressed by channel, declared e0 e1 e2 e3 e6 e7 e4 e5.
  EXPECT_EQ(&Params(*engine.state, kE4), &engine.state->channelParams[6]);
  EXPECT_EQ(&Params(*engine.state, kE6), &engine.state->channelParams[4]);
}

// The pass length can be shorter than the requested length: 512 is run as 256 and 1008 as 504,
// with the constants of the shorter length. For 256, k is (256 - 160) / 8 = 12, so the divisor is
// 5 + 3 = 8, which gives 8 / 8 = 1.0 and 0.04 / 8 = 0.005.
TEST(LengthDesign, ListedLengths) {
  struct Case {
    int length;
    int passLength;
    float passScale;
    float signWeight;
    float passReciprocal;
  };
  const Case cases[] = {
      {160, 160, 1.6f, 0.008f, 0.00625f},
      {256, 256, 1.0f, 0.005f, 0.00390625f},
      {504, 504, 0.50793654f, 0.0025396825f, 0.001984127f},
      {512, 256, 1.0f, 0.005f, 0.00390625f},
      {1008, 504, 0.50793654f, 0.0025396825f, 0.001984127f},
  };
  ChannelState c{};
  for (const Case& k : cases) {
    // Designing the same length again on an already designed channel must give the same constants.
    // The one ChannelState also passes from length to length, so nothing may depend on what the
    // previous design left behind.
    for (int twice = 0; twice < 2; ++twice) {
      DesignLengthConstants(c, k.length);
      EXPECT_EQ(c.passLength, k.passLength) << k.length;
      EXPECT_EQ(c.passScale, k.passScale) << k.length;
      EXPECT_EQ(c.signWeight, k.signWeight) << k.length;
      EXPECT_EQ(c.passReciprocal, k.passReciprocal) << k.length;
    }
  }
  // The table form: 8 / (5 + 0.25 k) and 0.04 / (5 + 0.25 k), k = (n - 160) / 8.
  for (int k = 0; k < 44; ++k) {
    // k from 0 to 43 covers 160 to 504 in steps of 8. The expected values are computed in double
    // and rounded once, so a design that accumulates float steps could miss them.
    DesignLengthConstants(c, 160 + 8 * k);
    EXPECT_EQ(c.passScale, static_cast<float>(8.0 / (5 + 0.25 * k))) << k;
    EXPECT_EQ(c.signWeight, static_cast<float>(0.04 / (5 + 0.25 * k))) << k;
  }
}

// Every setter accepts both bounds and refuses one float step outside,
// keeping the old value.
TEST(Parameters, SettersAcceptClosedRangesAndKeepOldValueOnRefusal) {
  struct Case {
    const char* name;
    int32_t (*set)(EngineState&, float);
    // A pointer to member pairs each setter with the field it must write, so a setter that stores
    // into a neighbouring field fails here.
    SharedField<float> EngineState::*field;
    float low;
    float high;
  };
  const Case cases[] = {
      {"input", EngineSetInputGain, &EngineState::inputGain, 0.0f, 32.0f},
      {"output", EngineSetOutputGain, &EngineState::outputGain, 0.0f, 4.0f},
      {"bypass", EngineSetBypassGain, &EngineState::bypassGain, 0.0f, 1.0f},
      {"front", EngineSetFrontTrim, &EngineState::frontTrim, 0.001f, 1.0f},
      {"center", EngineSetCenterTrim, &EngineState::centerTrim, 0.001f, 1.0f},
      {"back", EngineSetBackTrim, &EngineState::backTrim, 0.001f, 1.0f},
      {"side", EngineSetSideTrim, &EngineState::sideTrim, 0.001f, 1.0f},
  };
  TestEngine engine;
  EngineState& s = *engine.state;
  for (const Case& k : cases) {
    EXPECT_EQ(k.set(s, k.low), 0) << k.name;
    EXPECT_EQ(static_cast<float>(s.*k.field), k.low) << k.name;
    EXPECT_EQ(k.set(s, k.high), 0) << k.name;
    EXPECT_EQ(static_cast<float>(s.*k.field), k.high) << k.name;
    // One float step is the tightest possible test of a closed bound. Below a low bound of 0.0 the
    // next float is the smallest negative subnormal, and that too must be refused.
    EXPECT_EQ(k.set(s, std::nextafter(k.high, 1e9f)), 1) << k.name;
    EXPECT_EQ(k.set(s, std::nextafter(k.low, -1e9f)), 1) << k.name;
    // NaN compares false with everything, so a check written as "below low or above high" would
    // accept it. The check has to be one that NaN fails.
    EXPECT_EQ(k.set(s, std::nanf("")), 1) << k.name;
    // The last accepted value was the high bound. Finding it here shows that none of the three
    // refused calls wrote anything before returning 1.
    EXPECT_EQ(static_cast<float>(s.*k.field), k.high) << k.name;
  }
  EXPECT_EQ(EngineSetInputGain(s, 32.5f), 1);
  // The host's -60 dB is the float of 0.001 and is accepted.
  EXPECT_EQ(EngineSetFrontTrim(s, static_cast<float>(std::pow(10.0, 0.05 * -60))), 0);
}

TEST(Parameters, ModeAndSidePair) {
  TestEngine engine;
  EngineState& s = *engine.state;
  EXPECT_EQ(EngineSetMode(s, 3), 1);
  EXPECT_EQ(EngineSetMode(s, -1), 1);
  // Both refused modes leave the default of 1 in every channel's record. An accepted mode reaches
  // all eight records, not just the first.
  for (int e = 0; e < kEngineChannels; ++e) EXPECT_EQ(Params(s, e).mode, 1);
  EXPECT_EQ(EngineSetMode(s, 2), 0);
  for (int e = 0; e < kEngineChannels; ++e) EXPECT_EQ(Params(s, e).mode, 2);
  EXPECT_EQ(EngineSetMode(s, 0), 0);
  EXPECT_EQ(Params(s, kE5).mode, 0);

  EXPECT_EQ(EngineSetSidePair(s, 2), 1);
  EXPECT_EQ(EngineSetSidePair(s, 1), 0);
  // The flag is set for the two side channels alone and stays 0 in the other records.
  for (int e = 0; e < kEngineChannels; ++e) {
    EXPECT_EQ(Params(s, e).sidePairOn, (e == kE6 || e == kE7) ? 1 : 0) << e;
  }
}

TEST(Parameters, CopyChannelParamsChecksEachField) {
  TestEngine engine;
  ChannelParams& q = Params(*engine.state, kE0);
  ChannelParams p;
  // The link to the channel state is not a parameter. The source has none here, and the last check
  // of this test confirms that the destination still points at its own channel.
  p.state = nullptr;
  p.sidePairOn = 3;          // refused
  p.mode = 2;                // copied
  p.maxGain = 0.2f;          // refused
  p.frontRampScale = 0.5f;   // copied
  p.centerRampScale = 2.0f;  // refused
  p.backRampScale = 0.0001f; // copied
  p.sideRampScale = 1.0f;    // copied
  p.blockLength = 150;       // refused: design unchanged
  CopyChannelParams(p, q);
  EXPECT_EQ(q.mode, 2);
  EXPECT_EQ(q.maxGain, 16.0f);
  EXPECT_EQ(q.frontRampScale, 0.5f);
  EXPECT_EQ(q.centerRampScale, 1.0f);
  EXPECT_EQ(q.backRampScale, 0.0001f);
  EXPECT_EQ(q.sidePairOn, 0);
  EXPECT_EQ(q.blockLength, 256);
  EXPECT_EQ(q.state->passLength, 256);
  // A length in range that the design does not list is refused as well.
  p.blockLength = 161;
  CopyChannelParams(p, q);
  EXPECT_EQ(q.blockLength, 256);
  // A listed length is taken and designed.
  p.blockLength = 160;
  CopyChannelParams(p, q);
  EXPECT_EQ(q.blockLength, 160);
  EXPECT_EQ(q.state->passLength, 160);
  EXPECT_EQ(q.state, &engine.Channel(kE0));
}

TEST(Defaults, BeforeAnySetupNothingIsLinked) {
  auto s = std::make_unique<EngineState>();
  // Neither call has a channel bank to work with, and every state link is null, so both must set
  // the parameters without going through a link.
  EngineInitDefaults(*s);
  EngineRestoreDefaults(*s);
  EXPECT_EQ(s->channelBank, nullptr);
  for (int e = 0; e < kEngineChannels; ++e) EXPECT_EQ(Params(*s, e).state, nullptr);
  EXPECT_EQ(s->enabled, 1);
  EXPECT_EQ(s->frontTrim, 0.70794576f);
  EXPECT_EQ(s->centerTrim, 1.0f);
  EXPECT_EQ(s->rateScale, 0.5f);
  EXPECT_EQ(Params(*s, kE3).maxGain, 16.0f);
}

TEST(Defaults, RestoreOnLinkedEngineKeepsRunningState) {
  TestEngine engine;
  EngineState& s = *engine.state;
  EngineSetSidePair(s, 1);
  EngineSetMode(s, 2);
  EngineSetInputGain(s, 2.0f);
  for (int i = 0; i < kBlockLength; ++i) {
    for (int e = 0; e < kEngineChannels; ++e) engine.in[e][i] = 0.3f * std::sin(0.05f * i + e);
  }
  engine.Run();
  const float levelGain = engine.Channel(kE0).levelGain;
  const float normalizerGain = engine.Channel(kE6).normalizerGain;
  const float history = engine.Channel(kE0).historyA[100];
  Params(s, kE2).maxGain = 3.0f;
  // The length lives in two places, the record and the constants designed from it. Both are moved
  // away from 256, and the passLength check below shows that restoring designs again instead of
  // only resetting the record.
  Params(s, kE0).blockLength = 160;
  DesignLengthConstants(engine.Channel(kE0), 160);

  EngineRestoreDefaults(s);
  EXPECT_EQ(Params(s, kE6).sidePairOn, 0);
  EXPECT_EQ(Params(s, kE7).sidePairOn, 0);
  for (int e = 0; e < kEngineChannels; ++e) {
    EXPECT_EQ(Params(s, e).mode, 1);
    EXPECT_EQ(Params(s, e).maxGain, 16.0f);
  }
  EXPECT_EQ(s.inputGain, 1.0f);
  EXPECT_EQ(engine.Channel(kE0).passLength, 256);
  EXPECT_EQ(s.channelBank, engine.bank);
  // Gains and history must survive the restore bit for bit; clearing them is the job of the rate
  // setup, tested next.
  EXPECT_EQ(engine.Channel(kE0).levelGain, levelGain);
  EXPECT_EQ(engine.Channel(kE6).normalizerGain, normalizerGain);
  EXPECT_EQ(engine.Channel(kE0).historyA[100], history);
}

TEST(RateSetup, ClearsRunningStateButKeepsHostParameters) {
  TestEngine engine(44100);
  EngineState& s = *engine.state;
  EngineSetSidePair(s, 1);
  EngineSetMode(s, 0);
  EngineSetBackTrim(s, 0.5f);
  for (int block = 0; block < 20; ++block) {
    for (int i = 0; i < kBlockLength; ++i) {
      for (int e = 0; e < kEngineChannels; ++e) engine.in[e][i] = 0.01f * std::sin(0.3f * i + e);
    }
    engine.Run();
  }
  // Guards the test itself: if the gain had never left 1.0, finding 1.0 after the setup would
  // prove nothing.
  ASSERT_NE(engine.Channel(kE0).normalizerGain, 1.0f);
  engine.Setup(48000);
  for (int e = 0; e < kEngineChannels; ++e) {
    const ChannelState& c = engine.Channel(e);
    EXPECT_EQ(c.levelGain, 1.0f);
    EXPECT_EQ(c.normalizerGain, 1.0f);
    EXPECT_EQ(c.targetGain, 1.0f);
    EXPECT_EQ(c.peakLevel, 0.0f);
    EXPECT_EQ(c.passLength, 256);
    for (float w : c.bandState) EXPECT_EQ(w, 0.0f);
    for (int i = 0; i < kChannelMemoryFloats; ++i) ASSERT_EQ(engine.memory->area[e][i], 0.0f);
  }
  EXPECT_EQ(engine.bank->frontPeakPrevious, 0.0f);
  EXPECT_EQ(engine.bank->centerPeakPrevious, 0.0f);
  // The host's choices outlive a rate change, so the host need not send them again after Setup.
  EXPECT_EQ(Params(s, kE6).sidePairOn, 1);
  EXPECT_EQ(Params(s, kE0).mode, 0);
  EXPECT_EQ(s.backTrim, 0.5f);
}

}  // namespace
