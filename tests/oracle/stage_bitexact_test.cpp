// Each fast stage against its straightforward form, stage by stage, on
// random and contrived records and blocks that the engine-level run may meet
// rarely: exact thresholds, hits at every look-ahead distance, gains of
// exactly 1.0 and of 0.235, zero steps, values far above full scale, signed
// zeros, denormals, odd pass lengths and ring positions. Both run on copies of
// the same records; every output and every record field must match bit for
// bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/control/activity.h"
#include "engine/control/control.h"
#include "engine/stages/decimator_line.h"
#include "engine/stages/delay_roles.h"
#include "engine/stages/second_delay.h"
#include "engine/stages/stage_constants.h"
#include "engine/stages/stages.h"
#include "tests/oracle/engine_pair.h"

namespace bitexact {
namespace {

constexpr int kN = kBlockLength;

// Floats that matter to the stages: ordinary ones over many magnitudes,
// signed zeros, denormals, the thresholds and their neighbours.
class Floats {
 public:
  explicit Floats(uint64_t seed) : rng_(seed) {}

  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  int Integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

  // A value of any sign and magnitude up to 2^exponentMax.
  float Any(int exponentMin = -30, int exponentMax = 21) {
    switch (Integer(0, 9)) {
      case 0: return Chance(0.5) ? 0.0f : -0.0f;
      case 1: return (Chance(0.5) ? 1.0f : -1.0f) * std::ldexp(1.0f, Integer(-149, -127));
      case 2: return Edge() * (Chance(0.5) ? 1.0f : -1.0f);
      default: {
        const float m = Uniform(0.5f, 1.0f);
        return (Chance(0.5) ? 1.0f : -1.0f) * std::ldexp(m, Integer(exponentMin, exponentMax));
      }
    }
  }

  // A threshold of the stages, or one step beside it.
  float Edge() {
    static const float kEdges[] = {0.0001f, 0.00025f, 0.0015f, 0.03125f, 0.0316227f, 0.1f,
                                   0.15f,   0.235f,   0.316227f, 0.9f,     1.0f,      2.0f,
                                   0.5f,    1.0e-15f, 4.0f,      1048576.0f, 0.05f};
    float v = kEdges[Integer(0, static_cast<int>(sizeof(kEdges) / sizeof(kEdges[0])) - 1)];
    const int side = Integer(0, 2);
    if (side == 1) v = std::nextafter(v, 0.0f);
    if (side == 2) v = std::nextafter(v, 1.0e30f);
    return v;
  }

  void Fill(float* x, int n, int exponentMax = 21) {
    const int kind = Integer(0, 5);
    for (int i = 0; i < n; ++i) {
      switch (kind) {
        case 0: x[i] = Any(-30, exponentMax); break;
        case 1: x[i] = Uniform(-1.0f, 1.0f); break;
        case 2: x[i] = 0.0f; break;
        case 3: x[i] = Chance(0.02) ? Any(-2, exponentMax) : 0.0f; break;  // sparse peaks
        case 4: x[i] = Uniform(-0.001f, 0.001f); break;
        default: x[i] = (i / Integer(1, 40)) % 2 ? Edge() : -Edge(); break;
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

// The same engine twice, one for the product's stages and one for the
// oracle's, set up alike.
struct Twin {
  Engine product;
  Engine reference;
  explicit Twin(int rate) : product(rate), reference(rate) {}

  ChannelParams& P(int e) { return Params(*product.state, e); }
  ChannelParams& R(int e) { return Params(*reference.state, e); }

  // Everything the two engines keep must match.
  std::string Difference() { return Comparison(product, reference).FirstDifference(); }

  // The same random running state in channel e of both.
  void Randomize(int e, Floats& f) {
    ChannelState& a = *P(e).state;
    ChannelState& b = *R(e).state;
    for (float& w : a.bandState) w = f.Chance(0.3) ? f.Any(-60, 3) : f.Uniform(-0.5f, 0.5f);
    for (int i = 0; i < kHistoryLength; ++i) a.historyA[i] = f.Chance(0.2) ? 0.0f : f.Any();
    for (int i = 0; i < kHistoryLength; ++i) a.historyB[i] = f.Chance(0.2) ? 0.0f : f.Any();
    for (int i = 0; i < kDecimatorTaps; ++i) a.decimatorRing[i] = f.Uniform(-1.0f, 1.0f);
    a.decimatorWrite = a.decimatorRing + f.Integer(0, kDecimatorTaps - 1);
    a.peakLevel = f.Chance(0.2) ? f.Any() : f.Uniform(0.0f, 1.5f);
    a.meanSquare = f.Uniform(0.0f, 0.3f);
    a.targetGain = f.Uniform(0.25f, 16.0f);
    a.levelGain = f.Chance(0.2) ? (f.Chance(0.5) ? 0.235f : 1.0f) : f.Uniform(0.1f, 20.0f);
    a.normalizerGain = f.Chance(0.3) ? 1.0f : f.Uniform(0.2f, 40.0f);
    a.normalizerTarget = f.Chance(0.3) ? a.normalizerGain : f.Uniform(1.0f, 32.0f);
    a.normalizerRate = f.Chance(0.5) ? 2.5e-6f : f.Uniform(0.0f, 0.01f);
    a.normalizerHit = f.Integer(0, 1);
    a.recoveryProgress = f.Uniform(0.0f, 1.0f);
    a.activityFlag = f.Integer(0, 1) * f.Integer(0, 1);
    a.holdFlag = f.Chance(0.2) ? 1 : 0;
    a.lastLevelGain = f.Uniform(0.1f, 4.0f);
    a.sweepIndex = f.Integer(0, 31);
    a.lookAheadLength = kLookAhead;
    // Copy into the oracle's channel, its own pointers kept.
    const ChannelState saved = b;
    b = a;
    b.historyA = saved.historyA;
    b.historyB = saved.historyB;
    b.decimatorRing = saved.decimatorRing;
    b.decimatorWrite = saved.decimatorRing + (a.decimatorWrite - a.decimatorRing);
    for (int w = 0; w < 2 * kBandCount; ++w) b.sweepList[w] = &b.bandState[w];
    std::memcpy(b.historyA, a.historyA, kHistoryLength * sizeof(float));
    std::memcpy(b.historyB, a.historyB, kHistoryLength * sizeof(float));
    std::memcpy(b.decimatorRing, a.decimatorRing, kDecimatorTaps * sizeof(float));
  }
};

constexpr int kRounds = 300;

TEST(StageBitExact, PowerLawsOfEveryKindOfArgument) {
  Floats f(1);
  std::vector<float> x;
  for (int k = -149; k <= 127; ++k) {
    x.push_back(std::ldexp(1.0f, k));
    x.push_back(std::nextafter(std::ldexp(1.0f, k), 0.0f));
    x.push_back(std::nextafter(std::ldexp(1.0f, k), 1e30f));
  }
  for (int i = 0; i < 20000; ++i) x.push_back(f.Chance(0.5) ? f.Any(-40, 127) : f.Uniform(0.0f, 3.0f));
  // Arguments the batch cannot take in pairs, scattered among the others.
  for (float special : {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN(), 3.4028235e38f}) {
    for (int i = 0; i < 40; ++i) x.insert(x.begin() + f.Integer(0, static_cast<int>(x.size())), special);
  }
  for (int count : {1, 2, 3, 7, 8, 9, 15, 16, 17, static_cast<int>(x.size())}) {
    const int first = f.Integer(0, static_cast<int>(x.size()) - count);
    std::vector<double> y(count);
    PowerLaws(x.data() + first, y.data(), count);
    for (int i = 0; i < count; ++i) {
      const double expected = oracle::PowerLaw(x[first + i]);
      ASSERT_EQ(std::memcmp(&y[i], &expected, sizeof(double)), 0)
          << "x = " << x[first + i] << ": " << y[i] << " against " << expected;
    }
  }
}

TEST(StageBitExact, BlockPeak) {
  Floats f(2);
  Twin t(48000);
  std::vector<float> x(kN);
  for (int round = 0; round < kRounds; ++round) {
    t.Randomize(kE0, f);
    const float start = f.Chance(0.3) ? f.Any() : 0.0f;  // negative and -0.0 included
    t.P(kE0).state->peakLevel = start;
    t.R(kE0).state->peakLevel = start;
    t.P(kE0).state->bypassed = t.R(kE0).state->bypassed = f.Chance(0.2) ? 1 : 0;
    f.Fill(x.data(), kN);
    const int n = f.Chance(0.5) ? kN : f.Integer(0, kN);
    TrackBlockPeak(t.P(kE0), x.data(), n);
    oracle::TrackBlockPeak(t.R(kE0), x.data(), n);
    ASSERT_EQ(t.Difference(), "") << "round " << round;
  }
}

TEST(StageBitExact, FirstDelayByRole) {
  Floats f(3);
  Twin t(48000);
  for (int round = 0; round < kRounds; ++round) {
    t.Randomize(kE2, f);
    const float roles[] = {0.0f, 1.0f, -1.0f, 2.0f, -0.0f};
    const float role = roles[f.Integer(0, 4)];
    t.P(kE2).state->role = t.R(kE2).state->role = role;
    std::vector<float> x(kN), envelope(284);
    f.Fill(x.data(), kN);
    f.Fill(envelope.data(), 284);
    if (f.Chance(0.3)) {  // a silent block, maybe with a silent history
      std::fill(x.begin(), x.end(), f.Chance(0.8) ? 0.0f : -0.0f);
      if (f.Chance(0.5)) {
        std::fill(t.P(kE2).state->historyB, t.P(kE2).state->historyB + kHistoryLength, 0.0f);
        std::fill(t.R(kE2).state->historyB, t.R(kE2).state->historyB + kHistoryLength, 0.0f);
      }
    }
    std::vector<float> y = x, envelopeR = envelope;
    DelayAndEnvelope(t.P(kE2), x.data(), envelope.data());
    oracle::DelayAndEnvelope(t.R(kE2), y.data(), envelopeR.data());
    ASSERT_EQ(std::memcmp(x.data(), y.data(), kN * sizeof(float)), 0) << round;
    ASSERT_EQ(std::memcmp(envelope.data(), envelopeR.data(), 284 * sizeof(float)), 0) << round;
    ASSERT_EQ(t.Difference(), "") << "round " << round;
  }
}

TEST(StageBitExact, SecondDelayByRoleAndLength) {
  Floats f(4);
  Twin t(44100);
  for (int round = 0; round < kRounds; ++round) {
    t.Randomize(kE3, f);
    const int n = f.Chance(0.6) ? kN : 8 * f.Integer(2, 64);
    const int L = f.Chance(0.7) ? kLookAhead : f.Integer(0, 20);
    t.P(kE3).state->lookAheadLength = t.R(kE3).state->lookAheadLength = L;
    const float role = static_cast<float>(f.Integer(0, 8));
    t.P(kE3).state->role = t.R(kE3).state->role = role;
    std::vector<float> x(n), envelope(n + L), tail(L + 1);
    f.Fill(x.data(), n);
    f.Fill(envelope.data(), n + L);
    if (f.Chance(0.2)) std::fill(x.begin(), x.end(), 0.0f);
    std::vector<float> y = x, envelopeR = envelope, tailR = tail;
    DelayEnvelopeAndEnergy(t.P(kE3), x.data(), envelope.data(), tail.data(), n);
    oracle::DelayEnvelopeAndEnergy(t.R(kE3), y.data(), envelopeR.data(), tailR.data(), n);
    ASSERT_EQ(std::memcmp(x.data(), y.data(), n * sizeof(float)), 0) << round;
    ASSERT_EQ(std::memcmp(envelope.data(), envelopeR.data(), (n + L) * sizeof(float)), 0) << round;
    ASSERT_EQ(std::memcmp(tail.data(), tailR.data(), L * sizeof(float)), 0) << round;
    ASSERT_EQ(t.Difference(), "") << "round " << round;
  }
}

// An envelope whose products with gains near g cross the ceiling at chosen
// places: spikes at random distances, runs of loud samples, exact
// ceiling/gain values.
void ContrivedEnvelope(Floats& f, float* envelope, int count, float g, float ceiling) {
  const int kind = f.Integer(0, 4);
  for (int j = 0; j < count; ++j) {
    switch (kind) {
      case 0: envelope[j] = f.Chance(0.05) ? f.Uniform(0.0f, 3.0f) * ceiling / g : 0.0f; break;
      case 1: envelope[j] = f.Uniform(0.9f, 1.1f) * ceiling / g; break;  // hits on most samples
      case 2: envelope[j] = ceiling / g; break;                           // exactly at the limit
      case 3: envelope[j] = std::fabs(f.Any(-20, 6)); break;
      default: envelope[j] = (j / f.Integer(1, 30)) % 2 ? f.Uniform(0.0f, 2.0f) : 0.0f; break;
    }
  }
}

TEST(StageBitExact, NormalizerRunsAndHits) {
  Floats f(5);
  Twin t(48000);
  for (int round = 0; round < 3 * kRounds; ++round) {
    t.Randomize(kE0, f);
    ChannelState& c = *t.P(kE0).state;
    if (f.Chance(0.3)) {  // a zero step
      c.normalizerTarget = c.normalizerGain;
      t.R(kE0).state->normalizerTarget = c.normalizerGain;
    }
    std::vector<float> xa(kN), xb(kN), envelope(284), ya(kN), yb(kN), za(kN), zb(kN);
    f.Fill(xa.data(), kN);
    f.Fill(xb.data(), kN);
    ContrivedEnvelope(f, envelope.data(), 284, c.normalizerGain, 1.0f);
    if (f.Chance(0.5)) {
      NormalizePair(t.P(kE0), xa.data(), xb.data(), ya.data(), yb.data(), envelope.data());
      oracle::NormalizePair(t.R(kE0), xa.data(), xb.data(), za.data(), zb.data(), envelope.data());
      ASSERT_EQ(std::memcmp(yb.data(), zb.data(), kN * sizeof(float)), 0) << round;
    } else {
      NormalizeChannel(t.P(kE0), xa.data(), ya.data(), envelope.data());
      oracle::NormalizeChannel(t.R(kE0), xa.data(), za.data(), envelope.data());
    }
    ASSERT_EQ(std::memcmp(ya.data(), za.data(), kN * sizeof(float)), 0) << round;
    ASSERT_EQ(t.Difference(), "") << "round " << round;
  }
}

TEST(StageBitExact, DecimatorAtEveryRingPosition) {
  Floats f(6);
  Twin t(32000);
  for (int round = 0; round < kRounds; ++round) {
    t.Randomize(kE4, f);
    const int n = f.Chance(0.5) ? kN : 8 * f.Integer(1, 64);
    std::vector<float> x(n), y(n), z(n);
    f.Fill(x.data(), n, 8);
    for (int i = 0; i < n; ++i) y[i] = z[i] = f.Uniform(-9.0f, 9.0f);  // untouched positions
    DecimateBy8(t.P(kE4), x.data(), y.data(), n);
    oracle::DecimateBy8(t.R(kE4), x.data(), z.data(), n);
    ASSERT_EQ(std::memcmp(y.data(), z.data(), n * sizeof(float)), 0) << round;
    ASSERT_EQ(t.Difference(), "") << "round " << round;
  }
}

TEST(StageBitExact, ActivityMeasures) {
  Floats f(7);
  Twin t(48000);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<float> a(kN), b(kN);
    f.Fill(a.data(), kN);
    switch (f.Integer(0, 3)) {
      case 0: b = a; break;
      case 1: for (int i = 0; i < kN; ++i) b[i] = -a[i]; break;
      default: f.Fill(b.data(), kN); break;
    }
    const float levelA = f.Chance(0.3) ? 0.5f : f.Uniform(0.0f, 1.0f);
    const float levelB = f.Chance(0.3) ? levelA : f.Uniform(0.0f, 1.0f);
    if (f.Chance(0.5)) {
      MeasureChannelActivity(*t.product.state, a.data());
      oracle::MeasureChannelActivity(*t.reference.state, a.data());
    } else {
      MeasurePairActivity(*t.product.state, a.data(), b.data(), levelA, levelB);
      oracle::MeasurePairActivity(*t.reference.state, a.data(), b.data(), levelA, levelB);
    }
    ASSERT_EQ(t.Difference(), "") << "round " << round;
  }
}

// Loudness analyses of up to four channels at once, on each of the
// product's kernels, against the oracle's one after the other (the scratch
// row ends as the last one leaves it).
class StageBitExactKernels : public testing::TestWithParam<EngineKernels> {};

TEST_P(StageBitExactKernels, LoudnessAnalysesAloneAndTogether) {
  const EngineKernels kernels = GetParam();
  TAMBORIX_SKIP_UNLESS_AVAILABLE(kernels);
  Floats f(8);
  for (int rate : {32000, 44100, 48000}) {
    Twin t(rate);
    const int channels[] = {kE0, kE2, kE6, kE4};
    for (int round = 0; round < kRounds / 3; ++round) {
      const int count = f.Integer(1, 4);
      std::vector<std::vector<float>> x(count, std::vector<float>(kN));
      std::vector<std::vector<float>> d(count, std::vector<float>(kN));
      LoudnessInput inputs[kMaxLoudnessInputs];
      for (int k = 0; k < count; ++k) {
        const int e = channels[k];
        t.Randomize(e, f);
        ChannelState& c = *t.P(e).state;
        c.peakLevel = f.Chance(0.2) ? f.Edge() : f.Uniform(0.0f, 1.2f);
        c.meanSquare = f.Chance(0.3) ? c.weightLevels[f.Integer(0, 4)] : f.Uniform(0.0f, 0.5f);
        t.R(e).state->peakLevel = c.peakLevel;
        t.R(e).state->meanSquare = c.meanSquare;
        const float maxGain = f.Chance(0.3) ? f.Uniform(0.25f, 2.0f) : 256.0f;
        t.P(e).maxGain = t.R(e).maxGain = maxGain;
        f.Fill(x[k].data(), kN, 4);
        f.Fill(d[k].data(), kN, 4);
        inputs[k] = {&t.P(e), x[k].data(), d[k].data()};
      }
      std::vector<float> scratch(kN, 7.0f), scratchR(kN, 7.0f);
      if (count == 1 && kernels == EngineKernels::kBaseline && f.Chance(0.5)) {
        EstimateTargetGain(t.P(channels[0]), x[0].data(), d[0].data(), scratch.data(), kN);
      } else {
        EstimateTargetGains(inputs, count, scratch.data(), kN, kernels);
      }
      for (int k = 0; k < count; ++k) {
        oracle::EstimateTargetGain(t.R(channels[k]), x[k].data(), d[k].data(), scratchR.data(), kN);
      }
      ASSERT_EQ(std::memcmp(scratch.data(), scratchR.data(), kN * sizeof(float)), 0) << round;
      ASSERT_EQ(t.Difference(), "") << "rate " << rate << " round " << round;
    }
  }
}

// The second stage of up to eight channels at once, as phase 3 runs it
// (OpenSecondDelay, the block written in place, one CloseSecondDelaysOn for
// all), on each of the product's kernels, against the oracle's stage
// channel after channel into the same group envelope rows: random and
// silent blocks, pass lengths that leave the packed loops a rest, weights
// that are not finite.
TEST_P(StageBitExactKernels, SecondDelaysOfEveryChannelTogether) {
  const EngineKernels kernels = GetParam();
  TAMBORIX_SKIP_UNLESS_AVAILABLE(kernels);
  Floats f(9);
  Twin t(48000);
  const int group[kEngineChannels] = {0, 0, 1, 1, 2, 3, 4, 4};
  constexpr int kRows = 5;
  for (int round = 0; round < kRounds; ++round) {
    const int count = f.Integer(1, kEngineChannels);
    const int n = f.Chance(0.5) ? kN : f.Integer(16, kMaxPassLength);
    const int span = n + kLookAhead;
    std::vector<std::vector<float>> rows(kRows, std::vector<float>(span));
    for (std::vector<float>& row : rows) f.Fill(row.data(), span);
    std::vector<std::vector<float>> rowsR = rows;
    std::vector<float> x(n), tail(kLookAhead);
    SecondDelayInput inputs[kEngineChannels];
    for (int e = 0; e < count; ++e) {
      t.Randomize(e, f);
      ChannelState& c = *t.P(e).state;
      ChannelState& r = *t.R(e).state;
      c.role = r.role = SecondRoleOf(e);
      const float weight = f.Chance(0.8) ? 1.0f / n : f.Chance(0.5) ? INFINITY : NAN;
      c.passReciprocal = r.passReciprocal = weight;
      const bool silent = f.Chance(0.3);
      f.Fill(x.data(), n);
      if (silent) {
        std::fill(x.begin(), x.end(), 0.0f);
        std::fill(c.historyA, c.historyA + kHistoryLength, 0.0f);
        std::fill(r.historyA, r.historyA + kHistoryLength, 0.0f);
      }
      std::memcpy(OpenSecondDelay(t.P(e), n), x.data(), n * sizeof(float));
      inputs[e] = {&t.P(e), nullptr, rows[group[e]].data()};
      inputs[e].silent = silent;
      oracle::DelayEnvelopeAndEnergy(t.R(e), x.data(), rowsR[group[e]].data(), tail.data(), n);
    }
    CloseSecondDelaysOn(kernels, inputs, count, n);
    for (int g = 0; g < kRows; ++g) {
      ASSERT_EQ(std::memcmp(rows[g].data(), rowsR[g].data(), span * sizeof(float)), 0)
          << "round " << round << " row " << g;
    }
    ASSERT_EQ(t.Difference(), "") << "round " << round;
  }
}

// The activity measures on each of the product's kernels, at pass lengths
// that leave the packed loops every rest, on frames that are equal, negated,
// mirrored or apart.
TEST_P(StageBitExactKernels, ActivityMeasuresAtEveryPassLength) {
  const EngineKernels kernels = GetParam();
  TAMBORIX_SKIP_UNLESS_AVAILABLE(kernels);
  Floats f(10);
  Twin t(48000);
  for (int round = 0; round < kRounds; ++round) {
    const int n = f.Chance(0.3) ? kN : f.Integer(3, kMaxPassLength);
    t.P(kE0).state->passLength = t.R(kE0).state->passLength = n;
    std::vector<float> a(n), b(n);
    f.Fill(a.data(), n);
    switch (f.Integer(0, 3)) {
      case 0: b = a; break;
      case 1: for (int i = 0; i < n; ++i) b[i] = -a[i]; break;
      case 2: for (int i = 0; i < n; ++i) b[i] = -a[n - 1 - i]; break;
      default: f.Fill(b.data(), n); break;
    }
    const float levelA = f.Uniform(0.0f, 1.0f);
    const float levelB = f.Chance(0.3) ? levelA : f.Uniform(0.0f, 1.0f);
    if (f.Chance(0.3)) {
      MeasureChannelActivityOn(kernels, *t.product.state, a.data());
      oracle::MeasureChannelActivity(*t.reference.state, a.data());
    } else {
      MeasurePairActivityOn(kernels, *t.product.state, a.data(), b.data(), levelA, levelB);
      oracle::MeasurePairActivity(*t.reference.state, a.data(), b.data(), levelA, levelB);
    }
    ASSERT_EQ(t.Difference(), "") << "round " << round << " n " << n;
  }
}

// A block whose decimated outputs depend on the order of the decimator's
// sum: tiny samples, and before every other output, the block's last among
// them, two large ones whose products nearly cancel, so that the output is
// far below the partial sums that carried it and keeps the rounding each of
// them made.
void CancellingBlock(Floats& f, float* x, int n) {
  constexpr int kFirstTap = kDecimation + 1;  // taps the previous output does not see
  constexpr int kLastTap = kDecimatorTaps - 2;
  for (int i = 0; i < n; ++i) x[i] = (f.Chance(0.5) ? 1.0f : -1.0f) * f.Uniform(0.0f, 0.001f);
  for (int j = n - 1; j - kLastTap >= 0; j -= 2 * kDecimation) {
    const int a = f.Integer(kFirstTap, kLastTap);
    const int b = a == kLastTap ? kFirstTap : a + 1;
    const float large = (f.Chance(0.5) ? 1.0f : -1.0f) * std::ldexp(f.Uniform(0.5f, 1.0f), 22);
    x[j - a] = large;
    x[j - b] = static_cast<float>(-static_cast<double>(large) * kDecimatorKernel[a] /
                                  kDecimatorKernel[b]);
  }
}

// Decimated bands that show their last input: with (c0, c1, c2) = (1, 0, 0)
// on zero state, each step leaves s1 = -x, so the band state ends with the
// block's last decimated output, bit for bit.
constexpr float kShowInput[3] = {1.0f, 0.0f, 0.0f};

void ShowDecimatedInputs(Twin& t, int e) {
  for (ChannelState* c : {t.P(e).state, t.R(e).state}) {
    for (int m = c->fullRateBands; m < kBandCount; ++m) {
      c->bandCoeffs[m] = kShowInput;
      c->bandState[2 * m] = c->bandState[2 * m + 1] = 0.0f;
    }
  }
}

// The analyses with the decimation folded in, against the oracle's
// decimator and analysis one channel after the other: every record, the ring
// and its write position among them, and the scratch row must match; the
// decimated blocks are the caller's scratch.
TEST_P(StageBitExactKernels, DecimatingAnalysesAloneAndTogether) {
  const EngineKernels kernels = GetParam();
  TAMBORIX_SKIP_UNLESS_AVAILABLE(kernels);
  Floats f(10);
  for (int rate : {32000, 44100, 48000}) {
    Twin t(rate);
    const int channels[] = {kE0, kE2, kE6, kE4};
    for (int round = 0; round < kRounds / 3; ++round) {
      const int count = f.Integer(1, 4);
      const int n = f.Chance(0.6) ? kN : kDecimation * f.Integer(20, 64);
      std::vector<std::vector<float>> x(count, std::vector<float>(n));
      std::vector<std::vector<float>> d(count, std::vector<float>(n, 3.0f));
      std::vector<std::vector<float>> dR = d;
      ChannelParams* params[kMaxLoudnessInputs];
      const float* blocks[kMaxLoudnessInputs];
      float* decimated[kMaxLoudnessInputs];
      for (int k = 0; k < count; ++k) {
        const int e = channels[k];
        t.Randomize(e, f);
        ChannelState& c = *t.P(e).state;
        c.peakLevel = f.Chance(0.1) ? f.Edge() : f.Uniform(0.0f, 1.2f);
        t.R(e).state->peakLevel = c.peakLevel;
        if (f.Chance(0.7)) {
          CancellingBlock(f, x[k].data(), n);
          if (f.Chance(0.7)) ShowDecimatedInputs(t, e);
        } else {
          f.Fill(x[k].data(), n, 4);
        }
        params[k] = &t.P(e);
        blocks[k] = x[k].data();
        decimated[k] = d[k].data();
      }
      std::vector<float> scratch(n, 7.0f), scratchR(n, 7.0f);
      DecimateAndEstimateTargetGains(params, blocks, decimated, count, scratch.data(), n, kernels);
      for (int k = 0; k < count; ++k) {
        oracle::DecimateBy8(t.R(channels[k]), x[k].data(), dR[k].data(), n);
        oracle::EstimateTargetGain(t.R(channels[k]), x[k].data(), dR[k].data(), scratchR.data(), n);
      }
      ASSERT_EQ(std::memcmp(scratch.data(), scratchR.data(), n * sizeof(float)), 0) << round;
      ASSERT_EQ(t.Difference(), "") << "rate " << rate << " round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, StageBitExactKernels,
                         testing::Values(EngineKernels::kBaseline, EngineKernels::kAvx2,
                                         EngineKernels::kAvx512),
                         [](const testing::TestParamInfo<EngineKernels>& info) {
                           return std::string(KernelName(info.param));
                         });

// The leveling gain stage on random group states and contrived envelopes,
// with the block frame's output gains folded in or not, on each of the
// product's kernels.
TEST_P(StageBitExactKernels, LevelerGainCurvesAndOutputs) {
  const EngineKernels kernels = GetParam();
  TAMBORIX_SKIP_UNLESS_AVAILABLE(kernels);
  Floats f(9);
  Twin t(48000);
  for (int round = 0; round < 2 * kRounds; ++round) {
    const int n = f.Chance(0.7) ? kN : 8 * f.Integer(1, 64);
    const int L = f.Chance(0.85) ? kLookAhead : f.Integer(0, 14);
    for (int e = 0; e < kEngineChannels; ++e) {
      t.Randomize(e, f);
      t.P(e).state->lookAheadLength = t.R(e).state->lookAheadLength = L;
    }
    ChannelState& e0 = *t.P(kE0).state;
    e0.frontLeaderFirst = f.Integer(0, 1);
    e0.backLeaderFirst = f.Integer(0, 1);
    e0.sideLeaderFirst = f.Integer(0, 1);
    t.R(kE0).state->frontLeaderFirst = e0.frontLeaderFirst;
    t.R(kE0).state->backLeaderFirst = e0.backLeaderFirst;
    t.R(kE0).state->sideLeaderFirst = e0.sideLeaderFirst;
    for (Engine* engine : {&t.product, &t.reference}) {
      for (int g = 0; g < kChannelGroups; ++g) {
        float* envelope = GroupEnvelope(*engine->workspace, g, n);
        Floats same(1000 + round * 7 + g);  // the same envelope in both
        ContrivedEnvelope(same, envelope, n + kLookAhead, 1.0f, 0.235f);
      }
    }
    std::vector<std::vector<float>> buffers(kEngineChannels, std::vector<float>(n));
    for (auto& b : buffers) f.Fill(b.data(), n, 4);
    float* rows[kEngineChannels];
    float* out[kEngineChannels];
    float* outR[kEngineChannels];
    std::vector<std::vector<float>> outs(kEngineChannels, std::vector<float>(n, 5.0f));
    std::vector<std::vector<float>> outsR = outs;
    for (int e = 0; e < kEngineChannels; ++e) {
      rows[e] = buffers[e].data();
      out[e] = outs[e].data();
      outR[e] = outsR[e].data();
    }
    const bool sideOn = f.Chance(0.5);
    const int32_t mode = f.Integer(0, 2);
    LevelerGroups groups = {&t.P(kE0), &t.P(kE1), &t.P(kE4), &t.P(kE2), &t.P(kE3),
                            &t.P(kE6), &t.P(kE7), sideOn, mode};
    groups.kernels = kernels;
    const oracle::LevelerGroups groupsR = {&t.R(kE0), &t.R(kE1), &t.R(kE4), &t.R(kE2), &t.R(kE3),
                                           &t.R(kE6), &t.R(kE7), sideOn, mode};
    LevelerOutput post{};
    const int folded = f.Integer(0, 2);  // none, written, not written
    if (folded > 0) {
      post.write = folded == 1;
      for (float& trim : post.trim) trim = f.Uniform(0.001f, 1.0f);
      post.outputGain = f.Chance(0.2) ? -0.0f : f.Uniform(0.0f, 4.0f);
      groups.output = &post;
    }
    ApplyLevelerGain(n, groups, rows, out, *t.product.workspace);
    oracle::ApplyLevelerGain(n, groupsR, rows, outR, *t.reference.workspace);
    // What the block frame does to the oracle's outputs.
    if (folded == 1) {
      for (int e = 0; e < kEngineChannels; ++e) {
        for (int i = 0; i < n; ++i) {
          if ((e == kE6 || e == kE7) && !sideOn) {
            outsR[e][i] = 0.0f;
          } else if (e == kE5) {
            outsR[e][i] = outsR[e][i] * post.outputGain;
          } else {
            outsR[e][i] = (outsR[e][i] * post.trim[e]) * post.outputGain;
          }
        }
      }
    }
    if (folded != 2) {
      for (int e = 0; e < kEngineChannels; ++e) {
        ASSERT_EQ(std::memcmp(outs[e].data(), outsR[e].data(), n * sizeof(float)), 0)
            << "round " << round << " channel " << e;
      }
    }
    // The gain curve and the hit list of the last computed group.
    ASSERT_EQ(std::memcmp(ScratchRow(*t.product.workspace, 0, n),
                          ScratchRow(*t.reference.workspace, 0, n), 2 * n * sizeof(float)), 0)
        << round;
    ASSERT_EQ(t.Difference(), "") << "round " << round;
  }
}

}  // namespace
}  // namespace bitexact
