// The whole engine on signals the tests make themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/control/control.h"
#include "engine_fixture.h"

namespace {

constexpr int kN = kBlockLength;
constexpr double kTwoPi = 6.283185307179586;

// A frame of +a then -a: few turns and crossings, and most mirrored pairs of
// opposite sign, so its activity measure stays well below 0.575 (also after
// the first look-ahead delay shifts it by 14 samples).
void Square(float* x, float a) {
  for (int i = 0; i < kN; ++i) x[i] = i < kN / 2 ? a : -a;
}

// The side pair is switched on so that its two channels are processed too. The level gain is read
// on kE0, kE2, kE4 and kE6 only, because a pair shares one gain, kept in its first channel.
TEST(Engine, DigitalSilenceTakesTheSilentBranchEverywhere) {
  TestEngine engine;
  EngineSetSidePair(*engine.state, 1);
  for (int block = 0; block < 3; ++block) {
    engine.ClearInput();
    engine.Run();
    for (int e = 0; e < kEngineChannels; ++e) {
      for (int i = 0; i < kN; ++i) ASSERT_EQ(engine.out[e][i], 0.0f);
    }
  }
  for (int e : {kE0, kE1, kE2, kE3, kE4, kE6, kE7}) {
    EXPECT_EQ(engine.Channel(e).normalizerGain, 6.0f) << e;
    EXPECT_EQ(engine.Channel(e).holdFlag, 1) << e;
  }
  for (int e : {kE0, kE2, kE4, kE6}) EXPECT_EQ(engine.Channel(e).levelGain, 1.0f) << e;
}

// Each look-ahead delay is 14 samples, so the impulse at 100 comes out at 128 while leveling and
// at 114 while off, both inside the same block. Only six channels are tried because the side pair
// is not switched on here.
TEST(Engine, ImpulseLeaves28SamplesLateWhileLeveling14WhileOff) {
  struct Case {
    int32_t enabled;
    int delay;
  };
  for (const Case k : {Case{1, 28}, Case{0, 14}}) {
    for (int e = 0; e < 6; ++e) {
      // A fresh engine for each channel keeps the delayed samples and gains of the previous
      // impulse out of the next check.
      TestEngine engine;
      engine.state->enabled = k.enabled;
      EngineSetBypassGain(*engine.state, 0.5f);
      EngineSetOutputGain(*engine.state, 2.0f);
      EngineSetCenterTrim(*engine.state, 0.25f);
      engine.in[e][100] = 0.5f;
      engine.Run();
      for (int c = 0; c < kEngineChannels; ++c) {
        for (int i = 0; i < kN; ++i) {
          if (c == e && i == 100 + k.delay) {
            // The leveled value depends on the gain stages, so only its position and that it is
            // not zero are checked here.
            EXPECT_NE(engine.out[c][i], 0.0f) << e;
          } else {
            ASSERT_EQ(engine.out[c][i], 0.0f) << "channel " << c << " sample " << i;
          }
        }
      }
      // Off: exactly the bypass gain times the input; no trim, no output gain.
      if (!k.enabled) {
        // 0.5 times the bypass gain 0.5 is 0.25. The output gain of 2 would turn that into 0.5,
        // and the centre trim would quarter it on the centre channel, so either one leaking into
        // the bypass path fails this.
        EXPECT_EQ(engine.out[e][114], 0.25f);
      }
    }
  }
}

TEST(Engine, SidePairOffIsSilentUnreadAndKeepsItsState) {
  TestEngine engine;
  EngineState& s = *engine.state;
  EngineSetSidePair(s, 1);
  // A gain other than 1 makes scaling visible: if the pair were still processed, the 0.9 written
  // below would be read back as 1.8.
  EngineSetInputGain(s, 2.0f);
  for (int i = 0; i < kN; ++i) {
    engine.in[kE6][i] = 0.2f * std::sin(0.02f * i);
    engine.in[kE7][i] = 0.1f * std::sin(0.03f * i);
  }
  // One block with the pair on moves its state away from the starting values; otherwise a reset
  // could pass for state that was kept.
  engine.Run();
  const ChannelState saved6 = engine.Channel(kE6);
  const ChannelState saved7 = engine.Channel(kE7);
  // A separate copy of the samples, so the comparison at the end is with the history as it stood
  // after this block.
  std::vector<float> history(engine.Channel(kE6).historyA, engine.Channel(kE6).historyA + 526);

  EngineSetSidePair(s, 0);
  // The pair must stay untouched on both paths, leveling and bypass, so the same loud input is run
  // through each.
  for (int32_t enabled : {1, 0}) {
    s.enabled = enabled;
    for (int i = 0; i < kN; ++i) {
      engine.in[kE6][i] = 0.9f;
      engine.in[kE7][i] = -0.9f;
    }
    engine.Run();
    for (int i = 0; i < kN; ++i) {
      ASSERT_EQ(engine.out[kE6][i], 0.0f);
      ASSERT_EQ(engine.out[kE7][i], 0.0f);
      ASSERT_EQ(engine.in[kE6][i], 0.9f);  // neither scaled nor delayed
      ASSERT_EQ(engine.in[kE7][i], -0.9f);
    }
  }
  EXPECT_EQ(engine.Channel(kE6).normalizerGain, saved6.normalizerGain);
  EXPECT_EQ(engine.Channel(kE6).levelGain, saved6.levelGain);
  EXPECT_EQ(engine.Channel(kE7).normalizerGain, saved7.normalizerGain);
  for (int i = 0; i < 526; ++i) ASSERT_EQ(engine.Channel(kE6).historyA[i], history[i]);
  for (int b = 0; b < 32; ++b) ASSERT_EQ(engine.Channel(kE6).bandState[b], saved6.bandState[b]);
}

TEST(Engine, LfeIsNeverTrimmedButTakesTheOutputGain) {
  TestEngine engine;
  EngineState& s = *engine.state;
  EngineSetOutputGain(s, 2.0f);
  EngineSetFrontTrim(s, 0.5f);
  engine.in[kE5][10] = 0.3f;
  engine.in[kE0][10] = 0.3f;
  engine.Run();
  EXPECT_EQ(engine.out[kE5][38], 0.3f * 2.0f);  // delayed, copied, output gain only
  // Leveled: trim then output gain, two float multiplications.
  TestEngine unscaled;
  // The same impulse with a front trim of 1 gives the leveled sample before scaling. The
  // comparison holds only if trim and output gain come after the leveling and do not feed back
  // into its gains.
  unscaled.in[kE0][10] = 0.3f;
  EngineSetFrontTrim(*unscaled.state, 1.0f);
  unscaled.Run();
  EXPECT_EQ(engine.out[kE0][38], unscaled.out[kE0][38] * 0.5f * 2.0f);
}

// The input is loud, yet the normalizer gain ends at 6, the value digital silence gives. That
// shows the input gain acts before the level is measured, not merely on the output.
TEST(Engine, ZeroInputGainGivesTheAlgorithmSilence) {
  TestEngine engine;
  EngineSetInputGain(*engine.state, 0.0f);
  for (int e = 0; e < kEngineChannels; ++e) Square(engine.in[e], 0.5f);
  engine.Run();
  for (int e = 0; e < kEngineChannels; ++e) {
    for (int i = 0; i < kN; ++i) ASSERT_EQ(engine.out[e][i], 0.0f);
  }
  EXPECT_EQ(engine.Channel(kE0).normalizerGain, 6.0f);
}

// The target is 1 up to a peak of 0.0015, 32 up to 0.03125, 1/peak up to 0.15 and 1 again above.
// For example, 0.05 gives 20. The curve is continuous at 0.03125, where 1/peak is 32, and jumps at
// the other two edges. The nextafter values are the next floats above each edge, so they pin which
// side the edge itself belongs to.
TEST(Engine, NormalizerTargetFollowsTheSmoothedPeak) {
  struct Case {
    float peak;
    float target;
  };
  const float justAbove0015 = std::nextafter(0.0015f, 1.0f);
  const float justAbove03125 = std::nextafter(0.03125f, 1.0f);
  const float justAbove15 = std::nextafter(0.15f, 1.0f);
  const Case cases[] = {
      {0.0015f, 1.0f},   {justAbove0015, 32.0f},           {0.03125f, 32.0f},
      {justAbove03125, 1.0f / justAbove03125},             {0.15f, 1.0f / 0.15f},
      {justAbove15, 1.0f}, {0.001f, 1.0f},                 {0.05f, 1.0f / 0.05f},
  };
  for (const Case& k : cases) {
    TestEngine engine;
    for (int block = 0; block < 2; ++block) {  // steady: x = the peak itself
      // Run changes the input buffers in place, so they are cleared and refilled before each
      // block.
      engine.ClearInput();
      Square(engine.in[kE0], k.peak);
      Square(engine.in[kE1], k.peak);
      engine.Run();
    }
    EXPECT_EQ(engine.Channel(kE0).normalizerTarget, k.target) << k.peak;
    EXPECT_EQ(engine.Channel(kE1).normalizerTarget, k.target) << k.peak;
    // Confirms the premise of the table: the square frame kept the activity measure low, so the
    // targets come from the peak alone.
    EXPECT_LE(engine.bank->activityMeasure, 0.575f);
  }
  EXPECT_NEAR(1.0f / 0.15f, 6.67f, 0.01f);
}

// The centre's peak of 0.05 asks for a target of about 20, while the pair's 0.01 lies in the range
// that gives 32. The pair must take the centre's lower value, so the quiet channels are not raised
// further than the louder centre.
TEST(Engine, QuietPairIsHeldToALouderCentresTarget) {
  TestEngine engine;
  for (int block = 0; block < 3; ++block) {
    engine.ClearInput();
    Square(engine.in[kE4], 0.05f);
    Square(engine.in[kE0], 0.01f);
    Square(engine.in[kE1], 0.01f);
    engine.Run();
  }
  const float centre = engine.Channel(kE4).normalizerTarget;
  EXPECT_LT(centre, 32.0f);
  EXPECT_GT(centre, 15.0f);
  EXPECT_EQ(engine.Channel(kE0).normalizerTarget, centre);
  EXPECT_EQ(engine.Channel(kE1).normalizerTarget, centre);
  // Without the centre the same pair takes the full 32.
  TestEngine alone;
  for (int block = 0; block < 3; ++block) {
    alone.ClearInput();
    Square(alone.in[kE0], 0.01f);
    Square(alone.in[kE1], 0.01f);
    alone.Run();
  }
  EXPECT_EQ(alone.Channel(kE0).normalizerTarget, 32.0f);
}

// Fills a channel with a quiet noise block (well above the gate).
void Noise(float* x, float a, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-a, a);
  for (int i = 0; i < kN; ++i) x[i] = u(rng);
}

TEST(Engine, LeaderSelection) {
  std::mt19937 rng(7);
  {  // Equal mean squares, both above the gate: the first leads, states copied.
    TestEngine engine;
    for (int block = 0; block < 3; ++block) {
      Noise(engine.in[kE0], 0.3f, rng);
      std::copy(engine.in[kE0], engine.in[kE0] + kN, engine.in[kE1]);
      engine.Run();
    }
    // Identical frames have equal mean squares, so this pins the tie: the flag must name the first
    // channel.
    EXPECT_EQ(engine.Channel(kE0).frontLeaderFirst, 1);
    for (int b = 0; b < 32; ++b) {
      EXPECT_EQ(engine.Channel(kE1).bandState[b], engine.Channel(kE0).bandState[b]);
    }
    // Without this, the equality above would also hold if neither channel had been analysed and
    // both states were still zero.
    EXPECT_NE(engine.Channel(kE0).bandState[0], 0.0f);
  }
  {  // The first channel silent, the second active: the second leads alone.
    TestEngine engine;
    for (int block = 0; block < 3; ++block) {
      engine.ClearInput();
      Noise(engine.in[kE3], 0.3f, rng);
      engine.Run();
    }
    // The leader flags of the front and back pairs are both kept on kE0, so the back pair's flag
    // is read there and not on kE2.
    EXPECT_EQ(engine.Channel(kE0).backLeaderFirst, 0);
    // One active channel is enough to keep the whole pair out of hold, even though kE2 itself is
    // silent.
    EXPECT_EQ(engine.Channel(kE2).holdFlag, 0);
    EXPECT_NE(engine.Channel(kE3).bandState[0], 0.0f);
    // Unlike in the tie above, the leader's band states are not copied to the silent channel.
    for (int b = 0; b < 32; ++b) EXPECT_EQ(engine.Channel(kE2).bandState[b], 0.0f);
  }
  {  // Peaks of exactly 0.0001: the centre is analysed, a pair is held.
    TestEngine engine;
    for (int block = 0; block < 3; ++block) {
      for (int i = 0; i < kN; ++i) {
        engine.in[kE4][i] = 0.0001f;
        engine.in[kE0][i] = 0.0001f;
        engine.in[kE1][i] = -0.0001f;
      }
      engine.Run();
    }
    EXPECT_EQ(engine.Channel(kE4).peakLevel, 0.0001f);
    EXPECT_EQ(engine.Channel(kE0).peakLevel, 0.0001f);
    // At exactly the same peak the two gates differ: equality counts as active for the centre and
    // as held for a pair.
    EXPECT_EQ(engine.Channel(kE4).holdFlag, 0);
    EXPECT_EQ(engine.Channel(kE0).holdFlag, 1);
    EXPECT_EQ(engine.Channel(kE1).holdFlag, 1);
  }
}

TEST(Activity, StatedValues) {
  TestEngine engine;
  EngineState& s = *engine.state;
  const ChannelBank& k = *engine.bank;
  std::vector<float> constant(kN, 0.25f), negative(kN, -0.25f), zero(kN, 0.0f);

  // The measuring functions write their results into the bank, and `k` refers to that live bank,
  // so each check must follow its own call. Zero samples count as neither positive nor negative.
  MeasureChannelActivity(s, zero.data());
  EXPECT_EQ(k.activityMeasure, 0.0f);
  EXPECT_EQ(k.signSplitPositive, 0.0f);
  EXPECT_EQ(k.signSplitNegative, 0.0f);

  MeasureChannelActivity(s, constant.data());
  EXPECT_EQ(k.signSplitPositive, 1.28f);
  EXPECT_EQ(k.signSplitNegative, 0.0f);
  // A constant frame has no turns or crossings, so the whole measure is the sign term.
  EXPECT_EQ(k.activityMeasure, 1.28f);
  MeasureChannelActivity(s, negative.data());
  EXPECT_EQ(k.signSplitNegative, 1.28f);
  EXPECT_EQ(k.activityMeasure, 1.28f);

  std::mt19937 rng(3);
  std::vector<float> a(kN), b(kN);
  std::uniform_real_distribution<float> u(0.01f, 1.0f);
  for (int i = 0; i < kN; ++i) {
    // Magnitudes start at 0.01, so no sample is zero and each has a definite sign: negative at
    // multiples of 3, positive elsewhere.
    a[i] = (i % 3 ? 1.0f : -1.0f) * u(rng);
    b[i] = -a[i];
  }
  MeasureChannelActivity(s, a.data());
  const float single = k.activityMeasure;
  // A pair made of the same frame twice must measure exactly like that frame alone.
  MeasurePairActivity(s, a.data(), a.data(), 0.5f, 0.5f);
  EXPECT_EQ(k.activityMeasure, single);
  // With opposite signs at each sample the sign term reaches its full 1.28. How it divides between
  // the two halves depends on the frame, so only the sum is checked.
  MeasurePairActivity(s, a.data(), b.data(), 1.0f, 0.5f);
  EXPECT_EQ(k.signSplitPositive + k.signSplitNegative, 1.28f);
  // Same signs, unequal frames: no sign term.
  std::vector<float> c(a);
  for (float& v : c) v *= 0.5f;
  MeasurePairActivity(s, a.data(), c.data(), 1.0f, 0.5f);
  EXPECT_EQ(k.signSplitPositive, 0.0f);
  EXPECT_EQ(k.signSplitNegative, 0.0f);
}

TEST(Activity, PairCountsTurnsOnTheLouderFrameAndOnTheSecondOnATie) {
  TestEngine engine;
  EngineState& s = *engine.state;
  std::vector<float> busy(kN), calm(kN);
  for (int i = 0; i < kN; ++i) {
    busy[i] = (i % 2 ? 0.5f : -0.5f);  // 254 extrema, 127 upward crossings
    calm[i] = 0.25f;
  }
  MeasurePairActivity(s, busy.data(), calm.data(), 0.5f, 0.25f);
  // The activity measure is the turn term plus both sign splits; subtracting the splits leaves the
  // turn term, here 381/256, about 1.488.
  const float turnsOfBusy = engine.bank->activityMeasure - engine.bank->signSplitNegative -
                            engine.bank->signSplitPositive;
  EXPECT_NEAR(turnsOfBusy, (254.0f + 127.0f) / 256.0f, 1e-6f);
  // The flat second frame has no turns, so a turn term of 0 shows that it was the one counted.
  MeasurePairActivity(s, busy.data(), calm.data(), 0.5f, 0.5f);  // tie: the second frame
  EXPECT_NEAR(engine.bank->activityMeasure - engine.bank->signSplitNegative -
                  engine.bank->signSplitPositive,
              0.0f, 1e-6f);
}

// No mode is chosen here, so these are the default's values after one block: a limit of 4 for the
// front pair and 16 for the others.
TEST(Engine, DefaultModeSetsOnlyTheFrontMaxGain) {
  TestEngine engine;
  engine.Run();
  EXPECT_EQ(Params(*engine.state, kE0).maxGain, 4.0f);
  EXPECT_EQ(Params(*engine.state, kE1).maxGain, 4.0f);
  for (int e = kE2; e <= kE7; ++e) EXPECT_EQ(Params(*engine.state, e).maxGain, 16.0f) << e;
  EXPECT_EQ(engine.bank->modeRate, 0.5f * 1e-5f);
  EXPECT_EQ(engine.bank->fixedRate, 2.5e-6f);
}

// Peak of channel e0's output over [first, last) blocks of a steady tone.
struct ToneRun {
  // One entry per block, taken from kE0's output; kE1 gets the same tone.
  std::vector<float> blockPeak;
  float inputPeak = 0.0f;
};

ToneRun RunStereoTone(float amplitude, double hz, int blocks) {
  TestEngine engine(48000);
  ToneRun run;
  // Time runs on across blocks. At 1000 Hz a period is 48 samples, which does not divide the block
  // length, so restarting at each block would break the tone with a step.
  long t = 0;
  for (int block = 0; block < blocks; ++block) {
    for (int i = 0; i < kN; ++i, ++t) {
      const float v = static_cast<float>(amplitude * std::sin(kTwoPi * hz * t / 48000.0));
      engine.in[kE0][i] = v;
      engine.in[kE1][i] = v;
      run.inputPeak = std::max(run.inputPeak, std::fabs(v));
    }
    engine.Run();
    float peak = 0.0f;
    for (int i = 0; i < kN; ++i) {
      EXPECT_TRUE(std::isfinite(engine.out[kE0][i]));
      peak = std::max(peak, std::fabs(engine.out[kE0][i]));
    }
    run.blockPeak.push_back(peak);
  }
  return run;
}

// Covers the half-open range [from, to) and gives 0 for an empty one; the caller must keep `to`
// within the vector.
float MaxOver(const std::vector<float>& v, size_t from, size_t to) {
  float m = 0.0f;
  for (size_t i = from; i < to; ++i) m = std::max(m, v[i]);
  return m;
}

TEST(Engine, QuietToneIsRaisedLoudToneIsNot) {
  // Integer division gives 187, so a "second" here is slightly short.
  const int blocksPerSecond = 48000 / kN;  // 187.5: close enough
  const ToneRun quiet = RunStereoTone(0.01f, 1000.0, 60 * blocksPerSecond);
  // Block 0 is left out because its output begins with the engine's delay. The 6 dB asked for
  // below means that the peak about doubles by the thirtieth second.
  const float first = MaxOver(quiet.blockPeak, 1, blocksPerSecond);
  const float at30 = MaxOver(quiet.blockPeak, 30 * blocksPerSecond, 31 * blocksPerSecond);
  EXPECT_GT(20 * std::log10(at30 / first), 6.0f);

  const ToneRun loud = RunStereoTone(0.98f, 1000.0, 20 * blocksPerSecond);
  // The first second is skipped so the gains can settle; after that no block may peak above the
  // input.
  EXPECT_LE(MaxOver(loud.blockPeak, blocksPerSecond, loud.blockPeak.size()), loud.inputPeak);
}

TEST(Engine, TenMinutesOfMixedContentStayFinite) {
  for (int rate : {32000, 44100, 48000}) {
    TestEngine engine(rate);
    EngineSetSidePair(*engine.state, 1);
    // Seeding with the rate makes a failing run repeatable while giving each rate its own noise.
    std::mt19937 rng(rate);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const long blocks = 10L * 60 * rate / kN;
    long t = 0;
    for (long block = 0; block < blocks; ++block) {
      const int scene = static_cast<int>((block / 300) % 5);  // changes every ~1.6 s
      for (int e = 0; e < kEngineChannels; ++e) {
        for (int i = 0; i < kN; ++i) {
          const double tt = static_cast<double>(t + i) / rate;
          float v = 0.0f;
          switch (scene) {
            case 0: v = 0.02f * u(rng); break;                                    // quiet noise
            case 1: v = 0.9f * std::sin(kTwoPi * (110.0 * (e + 1)) * tt); break; // loud tones
            case 2: v = 0.0f; break;                                              // silence
            case 3: v = (block % 20 < 2) ? u(rng) : 0.001f * u(rng); break;     // bursts
            case 4: v = 0.3f * u(rng) + 0.5f * std::sin(kTwoPi * 60.0 * tt); break;
          }
          engine.in[e][i] = v;
        }
      }
      // Switches leveling on and off before the block runs. Scenes repeat every 1500 blocks, so
      // the switches fall in turn in scenes 3, 1 and 4 (blocks 999, 1999 and 2999), and the
      // leveler must resume from state left by different material.
      if (block % 1000 == 999) engine.state->enabled = engine.state->enabled ? 0 : 1;
      engine.Run();
      t += kN;
      for (int e = 0; e < kEngineChannels; ++e) {
        for (int i = 0; i < kN; ++i) {
          ASSERT_TRUE(std::isfinite(engine.out[e][i])) << rate << " block " << block;
        }
      }
    }
    // The state is checked as well as the output: while leveling is off, the output comes from the
    // bypass path and could stay finite over a broken gain or filter state.
    for (int e = 0; e < kEngineChannels; ++e) {
      EXPECT_TRUE(std::isfinite(engine.Channel(e).levelGain));
      EXPECT_TRUE(std::isfinite(engine.Channel(e).normalizerGain));
      for (float w : engine.Channel(e).bandState) EXPECT_TRUE(std::isfinite(w));
    }
  }
}

}  // namespace
