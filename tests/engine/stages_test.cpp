// The signal-processing stages on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/stages/stages.h"
#include "engine_fixture.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// ---------------------------------------------------------------- power law

TEST(PowerLaw, StatedValues) {
  EXPECT_EQ(PowerLaw(0.0f), 0.0);
  EXPECT_EQ(PowerLaw(1.0f), 1.0);
  EXPECT_NEAR(PowerLaw(0.5f), 0.628541, 5e-7);
  // The true power, 2 to the 0.67, is about 1.5911. The function gives roughly 3 percent less,
  // which is why large arguments are tested below with a tolerance of 0.035.
  EXPECT_NEAR(PowerLaw(2.0f), 1.5412, 5e-5);
  // 0.25 is doubled once: the 0.5 series times the scale 0.62850666.
  EXPECT_DOUBLE_EQ(PowerLaw(0.25f), PowerLaw(0.5f) * 0.62850666f);
}

TEST(PowerLaw, CloseToThePowerWhereTheSeriesConverge) {
  // Multiplying by 1.37 instead of 2 lands on a different mantissa each time, so the series is
  // tried all along its interval and not at one repeated point.
  for (float x = std::ldexp(1.0f, -17); x <= 1.0f; x *= 1.37f) {
    EXPECT_NEAR(PowerLaw(x) / std::pow(static_cast<double>(x), 0.67), 1.0, 6e-5) << x;
  }
}

TEST(PowerLaw, BelowTwoToMinus17TheScaleStopsFalling) {
  // The real power would be about 2.0e-5 here. Seventeen doublings multiply the result by
  // 0.62850666 to the 17th, about 0.000373, and the scale falls no further. That is why the bounds
  // in the loop stay between 0.00037 and 0.00060 however small x gets.
  const double r = PowerLaw(1e-7f);
  EXPECT_NEAR(r, 0.000527, 1e-6);
  for (float x = 1e-30f; x < std::ldexp(1.0f, -17); x *= 10.0f) {
    EXPECT_GT(PowerLaw(x), 0.00037) << x;
    EXPECT_LT(PowerLaw(x), 0.00060) << x;
  }
}

TEST(PowerLaw, LargeArgumentsAreReducedDownward) {
  for (float x : {2.5f, 3.0f, 10.0f, 1000.0f, 1e6f, 3e38f}) {
    EXPECT_NEAR(PowerLaw(x) / std::pow(static_cast<double>(x), 0.67), 1.0, 0.035) << x;
  }
}

// These arguments must not enter the range reduction: halving infinity leaves infinity and
// doubling a negative number never makes it positive, so such a loop would not end. The smallest
// subnormal is an ordinary argument and still has to give a positive result.
TEST(PowerLaw, NonFiniteAndNegativeArgumentsReturnAtOnce) {
  EXPECT_EQ(PowerLaw(std::numeric_limits<float>::infinity()), HUGE_VAL);
  EXPECT_EQ(PowerLaw(std::nanf("")), 0.0);
  EXPECT_EQ(PowerLaw(-1.0f), 0.0);
  EXPECT_EQ(PowerLaw(-std::numeric_limits<float>::infinity()), 0.0);
  EXPECT_GT(PowerLaw(std::numeric_limits<float>::denorm_min()), 0.0);
}

// ------------------------------------------------------------- delay stages

TEST(FirstDelay, EmitsFourteenZerosThenTheInputAndBuildsTheEnvelope) {
  TestEngine engine;
  ChannelParams& p = Params(*engine.state, kE0);
  ChannelState& c = *p.state;
  std::vector<float> envelope(284, -1.0f);
  std::vector<float> x(256);
  // The magnitude grows with the index, so each sample can be recognised after the delay, and the
  // alternating sign shows that the envelope takes absolute values.
  for (int i = 0; i < 256; ++i) x[i] = (i % 2 ? -1.0f : 1.0f) * (i + 1) * 0.001f;
  const std::vector<float> original = x;
  c.role = 0.0f;
  c.peakLevel = 0.0f;
  DelayAndEnvelope(p, x.data(), envelope.data());
  for (int i = 0; i < 14; ++i) EXPECT_EQ(x[i], 0.0f);
  for (int i = 14; i < 256; ++i) EXPECT_EQ(x[i], original[i - 14]);
  // The peak belongs to the delayed block, which ends with input sample 241 of magnitude 242 *
  // 0.001. The last 14 inputs are larger, but they are still held back and count only in the next
  // call.
  EXPECT_EQ(c.peakLevel, 242 * 0.001f);
  // The envelope covers the delayed block and 14 samples ahead of it.
  for (int j = 0; j < 270; ++j) {
    EXPECT_EQ(envelope[j], j < 14 ? 0.0f : std::fabs(original[j - 14])) << j;
  }
  // The next call emits the held tail first.
  std::vector<float> y(256, 0.0f);
  DelayAndEnvelope(p, y.data(), envelope.data());
  for (int i = 0; i < 14; ++i) EXPECT_EQ(y[i], original[242 + i]);
}

TEST(FirstDelay, SecondChannelMergesByMaximumAndLfeOnlyDelays) {
  TestEngine engine;
  ChannelParams& a = Params(*engine.state, kE0);
  ChannelParams& b = Params(*engine.state, kE1);
  ChannelParams& lfe = Params(*engine.state, kE5);
  std::vector<float> envelope(284, 0.0f);
  std::vector<float> xa(256, 0.0f), xb(256, 0.0f), xl(256, 0.5f);
  xa[10] = 0.5f;
  xa[20] = -0.1f;
  xb[20] = 0.3f;
  xb[30] = -0.2f;
  // The role decides what a channel does to the shared envelope: here 0 is the first of the pair,
  // 1 merges into what the first left, and a negative role leaves it alone. The first channel has
  // to run before the second.
  a.state->role = 0.0f;
  b.state->role = 1.0f;
  lfe.state->role = -1.0f;
  // Lower than the 0.5 samples that follow, so any peak tracking on this channel would raise it
  // and be noticed.
  lfe.state->peakLevel = 0.25f;
  DelayAndEnvelope(a, xa.data(), envelope.data());
  DelayAndEnvelope(b, xb.data(), envelope.data());
  const std::vector<float> merged = envelope;
  EXPECT_EQ(merged[24], 0.5f);
  // Input 20 lands at position 20 + 14 = 34, where |-0.1| from the first channel meets 0.3 from
  // the second and the larger one stays.
  EXPECT_EQ(merged[34], 0.3f);
  EXPECT_EQ(merged[44], 0.2f);
  EXPECT_EQ(merged[25], 0.0f);
  DelayAndEnvelope(lfe, xl.data(), envelope.data());
  EXPECT_EQ(lfe.state->peakLevel, 0.25f);
  for (int j = 0; j < 270; ++j) EXPECT_EQ(envelope[j], merged[j]) << j;
  EXPECT_EQ(xl[13], 0.0f);
  EXPECT_EQ(xl[14], 0.5f);
}

TEST(SecondDelay, PeakMeanSquareAndEnvelopeByRole) {
  TestEngine engine;
  ChannelParams& p = Params(*engine.state, kE2);
  ChannelParams& lfe = Params(*engine.state, kE5);
  // The 7.0 is above every sample. A merge by maximum would leave it standing, so the final 1.0
  // everywhere shows that role 2 overwrites the envelope.
  std::vector<float> tail(14), envelope(270, 7.0f);
  std::vector<float> square(256);
  for (int i = 0; i < 256; ++i) square[i] = (i / 8) % 2 ? -1.0f : 1.0f;
  // Prime the history so that the delayed block is a full square wave.
  p.state->lookAheadLength = 14;
  p.state->role = 2.0f;
  std::vector<float> x = square;
  DelayEnvelopeAndEnergy(p, x.data(), envelope.data(), tail.data(), 256);
  x = square;
  // The first call's block opened with 14 zeros from the empty history. Resetting the peak makes
  // the next check depend on the second call alone. The wave repeats every 16 samples, so the two
  // blocks join without a break.
  p.state->peakLevel = 0.0f;
  DelayEnvelopeAndEnergy(p, x.data(), envelope.data(), tail.data(), 256);
  EXPECT_EQ(p.state->meanSquare, 1.0f);
  EXPECT_EQ(p.state->peakLevel, 1.0f);
  for (int j = 0; j < 270; ++j) EXPECT_EQ(envelope[j], 1.0f);

  // Role 5 delays only.
  lfe.state->lookAheadLength = 14;
  lfe.state->role = 5.0f;
  lfe.state->peakLevel = 0.125f;
  lfe.state->meanSquare = 0.5f;
  std::vector<float> l(256, 0.75f);
  std::vector<float> before = envelope;
  DelayEnvelopeAndEnergy(lfe, l.data(), envelope.data(), tail.data(), 256);
  EXPECT_EQ(lfe.state->peakLevel, 0.125f);
  EXPECT_EQ(lfe.state->meanSquare, 0.5f);
  EXPECT_EQ(envelope, before);
  EXPECT_EQ(l[13], 0.0f);
  EXPECT_EQ(l[14], 0.75f);
}

TEST(BlockPeak, IdleWhileBypassed) {
  TestEngine engine;
  ChannelParams& p = Params(*engine.state, kE0);
  std::vector<float> x(256, 0.0f);
  x[3] = -0.75f;
  // Between 0 and the block's 0.75, so the bypassed call shows by leaving 0.5 and the active one
  // by raising it.
  p.state->peakLevel = 0.5f;
  p.state->bypassed = 1;
  TrackBlockPeak(p, x.data(), 256);
  EXPECT_EQ(p.state->peakLevel, 0.5f);
  p.state->bypassed = 0;
  TrackBlockPeak(p, x.data(), 256);
  EXPECT_EQ(p.state->peakLevel, 0.75f);
}

// --------------------------------------------------------------- normalizer

struct NormalizerFixture : ::testing::Test {
  // Must stay the first member: p and c are references into it, and members are initialised in the
  // order they are declared.
  TestEngine engine;
  ChannelParams& p = Params(*engine.state, kE4);
  ChannelState& c = *p.state;
  std::vector<float> x = std::vector<float>(256, 0.0f);
  std::vector<float> y = std::vector<float>(256, 0.0f);
  std::vector<float> envelope = std::vector<float>(284, 0.0f);
  void SetUp() override {
    c.normalizerHit = 0;
    c.recoveryProgress = 0.0f;
  }
};

// Sample i looks 13 positions ahead, so the peak at 20 is first seen from sample 7. From there the
// gain drops by (2 - 1) / 14 a sample, and the 14 steps from sample 7 to sample 20 bring it to
// exactly 1.0 as the peak comes out.
TEST_F(NormalizerFixture, SinglePeakPullsTheGainToOneByItsArrival) {
  c.normalizerGain = 2.0f;
  c.normalizerTarget = 2.0f;
  c.normalizerRate = 0.0f;
  envelope[20] = 1.0f;
  for (float& v : x) v = 0.25f;
  NormalizeChannel(p, x.data(), y.data(), envelope.data());
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(y[i], 0.5f) << i;
  EXPECT_LT(y[7], 0.5f);
  EXPECT_NEAR(y[7] / 0.25f, 2.0f - 1.0f / 14.0f, 1e-6f);
  EXPECT_EQ(y[20], 0.25f);  // gain exactly 1.0 at the peak
  EXPECT_EQ(c.normalizerGain, 1.0f);
}

TEST_F(NormalizerFixture, ABelowFullScalePeakStopsTheFallAtItsOwnCeiling) {
  c.normalizerGain = 2.0f;
  c.normalizerTarget = 2.0f;
  c.normalizerRate = 0.0f;
  envelope[20] = 0.9f;
  for (float& v : x) v = 1.0f;
  NormalizeChannel(p, x.data(), y.data(), envelope.data());
  // After 12 steps the gain is 2 - 12/14 = 1.1429 and 0.9 times that is 1.029, still above the
  // ceiling. After 13 steps it is 1.0714 with a product of 0.964, so the fall ends there, short of
  // 1.0.
  EXPECT_NEAR(y[20], 1.0714f, 1e-4f);
  EXPECT_LE(0.9f * y[20], 1.0f);
  EXPECT_EQ(c.normalizerGain, y[20]);  // no further fall once below the ceiling
}

TEST_F(NormalizerFixture, SilentEnvelopeRampsTowardsTheTarget) {
  c.normalizerGain = 1.0f;
  c.normalizerTarget = 3.0f;
  c.normalizerRate = 1e-3f;
  for (float& v : x) v = 0.01f;
  NormalizeChannel(p, x.data(), y.data(), envelope.data());
  // The step is worked out once for the block from the gain at its start, 0.001 * (3 - 1) = 0.002,
  // so the rise is a straight line ending near 1.512 and not a curve that flattens towards the
  // target.
  EXPECT_NEAR(c.normalizerGain, 1.0f + 256 * 1e-3f * 2.0f, 1e-4f);
  EXPECT_EQ(c.normalizerStep, 1e-3f * 2.0f);
  EXPECT_EQ(c.normalizerHit, 0);
}

// The fall aims at 1.0, so from a gain of 1.0 its step is zero even though every position exceeds
// the ceiling. The stage never pushes the gain below unity and does not clip, yet the hit is still
// recorded.
TEST_F(NormalizerFixture, UnityGainIsNotMovedByHitsAndNothingIsClipped) {
  c.normalizerGain = 1.0f;
  c.normalizerTarget = 1.0f;
  for (float& v : envelope) v = 2.0f;
  for (float& v : x) v = 2.0f;
  NormalizeChannel(p, x.data(), y.data(), envelope.data());
  for (float v : y) EXPECT_EQ(v, 2.0f);
  EXPECT_EQ(c.normalizerHit, 1);
}

TEST_F(NormalizerFixture, ABlockEndingOnAHitRecoversAtTheFixedRate) {
  c.normalizerGain = 2.0f;
  c.normalizerTarget = 2.0f;
  c.normalizerRate = 0.0f;
  // The farthest position any sample of the block can see. One step of the fall is taken, leaving
  // a gain of about 1.9286, and the block ends with the hit flag set.
  envelope[255 + 13] = 1.0f;  // seen from the last sample only
  NormalizeChannel(p, x.data(), y.data(), envelope.data());
  ASSERT_EQ(c.normalizerHit, 1);
  const float g0 = c.normalizerGain;
  c.normalizerTarget = 4.0f;
  c.normalizerRate = 0.01f;  // ignored after a hit
  std::fill(envelope.begin(), envelope.end(), 0.0f);
  NormalizeChannel(p, x.data(), y.data(), envelope.data());
  // The flag left by the previous block selects the fixed rate 0.0004 in place of the channel's
  // 0.01. The next block, with no hit before it, resets the progress and goes back to the
  // channel's own rate.
  EXPECT_EQ(c.normalizerStep, 0.0004f * (4.0f - g0));
  EXPECT_EQ(c.recoveryProgress, 0.0004f);
  EXPECT_EQ(c.normalizerHit, 0);
  const float g1 = c.normalizerGain;
  NormalizeChannel(p, x.data(), y.data(), envelope.data());
  EXPECT_EQ(c.recoveryProgress, 0.0f);
  EXPECT_EQ(c.normalizerStep, 0.01f * (4.0f - g1));
}

TEST_F(NormalizerFixture, PairSharesOneGainLimitedByTheLouderChannel) {
  ChannelParams& a = Params(*engine.state, kE0);
  a.state->normalizerGain = 4.0f;
  a.state->normalizerTarget = 4.0f;
  a.state->normalizerRate = 0.0f;
  a.state->normalizerHit = 0;
  std::vector<float> xa(256, 0.01f), xb(256, 0.01f), ya(256), yb(256);
  // Only the second channel is loud: 4 * 0.5 = 2 is over the ceiling, while 4 * 0.01 is far below
  // it. The equal ratios show that the quiet channel follows the same fall.
  xb[100] = 0.5f;
  envelope.assign(284, 0.01f);
  envelope[100] = 0.5f;
  NormalizePair(a, xa.data(), xb.data(), ya.data(), yb.data(), envelope.data());
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ya[i] / xa[i], yb[i] / xb[i]) << i;
  EXPECT_LE(yb[100], 1.0f);
}

// ---------------------------------------------------------------- decimator

TEST(Decimator, DcGainAndFirstBlockUsesOnlyItsOwnSamples) {
  TestEngine engine;
  ChannelParams& p = Params(*engine.state, kE0);
  std::vector<float> x(256, 1.0f), y(256, -5.0f);
  DecimateBy8(p, x.data(), y.data(), 256);
  const double h[] = {0.0, 0.0006623129, 0.0054936782, 0.018154046, 0.039788734,
                      0.067769922, 0.096058503, 0.11717573};
  // The first output, at position 7, has seen eight samples, so it is the sum of these eight taps,
  // about 0.3451. The full gain checked next is twice that plus 0.125, about 0.8152.
  double first = 0.0;
  for (double v : h) first += v;
  EXPECT_NEAR(y[7], first, 1e-7);
  for (int j = 23; j < 256; j += 8) EXPECT_NEAR(y[j], 0.81520585f, 2e-7f) << j;
  for (int j = 0; j < 256; ++j) {
    // Only positions 7, 15, 23 and so on are written. The others keep the -5.0, so readers of the
    // decimated signal must use the same positions.
    if (j % 8 != 7) {
      EXPECT_EQ(y[j], -5.0f) << j;
    }
  }
}

TEST(Decimator, AttenuatesAQuarterOfTheRateByMoreThan56dB) {
  TestEngine engine;
  ChannelParams& p = Params(*engine.state, kE0);
  for (double f : {0.25, 0.3, 0.4, 0.5}) {
    std::vector<float> x(256), y(256, 0.0f);
    // The phase offset matters at f = 0.25: a plain cosine is zero there at every odd sample, and
    // outputs sit at odd positions, so the test could pass without any attenuation.
    for (int i = 0; i < 256; ++i) x[i] = static_cast<float>(std::cos(2 * M_PI * f * i + 0.3));
    DecimateBy8(p, x.data(), y.data(), 256);
    for (int j = 31; j < 256; j += 8) EXPECT_LT(std::fabs(y[j]), std::pow(10.0, -56.0 / 20)) << f;
  }
}

// ------------------------------------------------------------ loudness stage

struct LoudnessFixture : ::testing::Test {
  TestEngine engine{48000};
  ChannelParams& p = Params(*engine.state, kE0);
  ChannelState& c = *p.state;
  std::vector<float> x = std::vector<float>(256);
  std::vector<float> d = std::vector<float>(256, 0.0f);
  std::vector<float> scratch = std::vector<float>(256, 9.0f);
  void Tone(float amplitude, float cyclesPerSample) {
    for (int i = 0; i < 256; ++i) x[i] = amplitude * std::sin(2 * kPi * cyclesPerSample * i);
    DecimateBy8(p, x.data(), d.data(), 256);
    c.peakLevel = amplitude;
    // A mean square of 0 switches off the level correction, so the target is the plain loudness
    // total.
    c.meanSquare = 0.0f;
    c.activityFlag = 0;
  }
};

TEST_F(LoudnessFixture, PeakPicksTheLevelRangeInclusiveAtLowerBounds) {
  struct Case {
    float peak;
    int range;
  };
  const Case cases[] = {{0.9f, 0},       {0.8999999f, 1}, {0.316227f, 1}, {0.3162269f, 2},
                        {0.1f, 2},       {0.0316227f, 3}, {0.0316226f, 4}, {0.00001f, 4}};
  for (const Case& k : cases) {
    c.peakLevel = k.peak;
    // The level is selected even for the last peak, which lies below the gate, so the choice of
    // range comes before the early return.
    EstimateTargetGain(p, x.data(), d.data(), scratch.data(), 256);
    EXPECT_EQ(c.selectedLevel, c.weightLevels[k.range]) << k.peak;
  }
}

TEST_F(LoudnessFixture, PeakBelowTheGateLeavesBandsAndTargetAlone) {
  Tone(0.5f, 0.01f);
  EstimateTargetGain(p, x.data(), d.data(), scratch.data(), 256);
  float bands[32];
  std::copy(std::begin(c.bandState), std::end(c.bandState), bands);
  c.targetGain = 1.7f;
  c.peakLevel = 0.00009f;
  scratch.assign(256, 9.0f);
  EstimateTargetGain(p, x.data(), d.data(), scratch.data(), 256);
  EXPECT_EQ(c.targetGain, 1.7f);
  for (float v : scratch) EXPECT_EQ(v, 0.0f);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(c.bandState[i], bands[i]) << i;
  // Below the gate the outcome depends on activity: without it the old target is kept, with it the
  // target becomes 0.75.
  c.activityFlag = 1;
  EstimateTargetGain(p, x.data(), d.data(), scratch.data(), 256);
  EXPECT_EQ(c.targetGain, 0.75f);
}

// One analysis of a tone on a fresh channel, with the peak set to the tone's
// amplitude; returns the target gain (123 where the analysis kept it).
struct ToneAnalysis {
  float amplitude = 0.01f;
  float cyclesPerSample = 0.05f;
  float maxGain = 256.0f;
  float meanSquare = 0.0f;  // 0: no mean-square correction
  float floor = 0.05f;
  float selectedLevel = 0.0f;  // out
  float Run() {
    // A new engine for each run means no filter history carries over, so equal settings give equal
    // bits. The exact comparisons in the next tests rely on that.
    TestEngine engine(48000);
    ChannelParams& p = Params(*engine.state, kE0);
    ChannelState& c = *p.state;
    std::vector<float> x(256), d(256, 0.0f), scratch(256);
    for (int i = 0; i < 256; ++i) x[i] = amplitude * std::sin(2 * kPi * cyclesPerSample * i);
    DecimateBy8(p, x.data(), d.data(), 256);
    c.peakLevel = amplitude;
    c.meanSquare = meanSquare;
    c.activityFlag = 0;
    c.loudnessFloor = floor;
    c.targetGain = 123.0f;
    p.maxGain = maxGain;
    EstimateTargetGain(p, x.data(), d.data(), scratch.data(), 256);
    selectedLevel = c.selectedLevel;
    return c.targetGain;
  }
};

float TargetWithFloor(float floor) {
  ToneAnalysis a;
  a.floor = floor;
  return a.Run();
}

TEST(Loudness, TotalAtOrBelowTheFloorKeepsTheTarget) {
  const float total = TargetWithFloor(0.0f);
  ASSERT_NE(total, 123.0f);
  ASSERT_GT(total, 0.0f);
  // The comparison with the floor is strict: a total equal to the floor keeps the old target, and
  // a floor one float lower lets the same total through.
  EXPECT_EQ(TargetWithFloor(total), 123.0f);
  EXPECT_EQ(TargetWithFloor(std::nextafter(total, 0.0f)), total);
  EXPECT_EQ(TargetWithFloor(0.05f), total > 0.05f ? total : 123.0f);
}

TEST(Loudness, MaxGainClampsAndMeanSquareScalesDown) {
  ToneAnalysis a;
  a.amplitude = 0.5f;
  a.cyclesPerSample = 0.02f;
  a.maxGain = 1e6f;
  const float total = a.Run();  // mean square 0: the total itself
  ASSERT_GT(total, 0.05f);
  a.maxGain = 0.25f;
  EXPECT_EQ(a.Run(), 0.25f);
  a.maxGain = 1e6f;
  a.meanSquare = 0.125f;
  // The quotient is formed first and then multiplied. The test compares exactly, so regrouping the
  // product could change the last bit.
  EXPECT_EQ(a.Run(), total * (a.selectedLevel / 0.125f));
}

// Each call checks one word and moves on, so 32 calls visit all 32 words and bring the index back
// to 0. Magnitudes below 1e-15 become zero and 1e-15 itself stays, for either sign. The sweep has
// to run even when the gate skips the bands.
TEST_F(LoudnessFixture, FlushSweepClearsTinyStateWordsWithin32Calls) {
  c.peakLevel = 0.0f;  // below the gate: bands do not run
  c.bandState[5] = 9.9e-16f;
  c.bandState[6] = -9.9e-16f;
  c.bandState[7] = 1e-15f;
  c.bandState[8] = -1e-15f;
  for (int call = 0; call < 32; ++call) {
    EstimateTargetGain(p, x.data(), d.data(), scratch.data(), 256);
  }
  EXPECT_EQ(c.bandState[5], 0.0f);
  EXPECT_EQ(c.bandState[6], 0.0f);
  EXPECT_EQ(c.bandState[7], 1e-15f);
  EXPECT_EQ(c.bandState[8], -1e-15f);
  EXPECT_EQ(c.sweepIndex, 0);
}

TEST(BandFilter, VisitsEveryStepthPositionAndRunsTheRecursion) {
  const float coeffs[3] = {0.5f, 0.25f, -0.125f};
  float state[2] = {0.0f, 0.0f};
  std::vector<float> x(32, 0.0f), y(32, 3.0f);
  x[7] = 1.0f;
  // With a step of 8 the filter treats positions 7, 15, 23 and 31 as consecutive samples. The
  // impulse gives 0.5, then 0.25 * 0.5 = 0.125, then 0.03125 - 0.0625 - 0.5 = -0.53125, where the
  // last term is the input from two visits earlier.
  RunBandFilter(coeffs, state, 8, x.data(), y.data(), 32);
  // Impulse response of 0.5 (1 - z^-2) / (1 - 0.25 z^-1 + 0.125 z^-2).
  EXPECT_EQ(y[7], 0.5f);
  EXPECT_EQ(y[15], 0.125f);
  EXPECT_FLOAT_EQ(y[23], 0.25f * 0.125f - 0.125f * 0.5f - 0.5f);
  for (int i = 0; i < 32; ++i) {
    if (i % 8 != 7) {
      EXPECT_EQ(y[i], 3.0f);
    }
  }
}

}  // namespace
