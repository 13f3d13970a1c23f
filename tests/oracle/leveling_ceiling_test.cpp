// The leveling gain's ceiling: envelope x gain at most 0.235 at every sample
// of every group that is leveled, which is 0.94 at the output with the trims
// and the output gain at 0 dB, for input within full scale. The product's
// engine runs beside the oracle's (which lays the block out in the
// workspace, so that its channel buffers and group envelopes can be read
// after the block) and both must give the same outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/oracle/engine_pair.h"
#include "tests/oracle/test_signals.h"

namespace bitexact {
namespace {

constexpr int kN = kBlockLength;
constexpr float kCeiling = 0.235f;
constexpr float kOutputCeiling = 4.0f * kCeiling;  // 0.94, exactly as the stage scales

// The gain a hit at look-ahead distance 0 sets from the gain 1.0 that a
// group has after a held block: g - |0.235 - g| rounds to one float step
// above 0.235, so a full-scale onset right after a held block leaves at
// 0.94000006. The ramps' rule does not reach it (no ramp is written there);
// it is the hit's own arithmetic.
const float kGainAfterOnset = 1.0f - std::fabs(kCeiling - 1.0f);

void TrimsAndOutputGainAtUnity(Engine& engine) {
  EngineState& s = *engine.state;
  EngineSetFrontTrim(s, 1.0f);
  EngineSetCenterTrim(s, 1.0f);
  EngineSetBackTrim(s, 1.0f);
  EngineSetSideTrim(s, 1.0f);
  EngineSetOutputGain(s, 1.0f);
}

float FrontPeak(const Engine& engine) {
  float peak = 0.0f;
  for (int e : {kE0, kE1}) {
    for (int i = 0; i < kN; ++i) peak = std::max(peak, std::fabs(engine.out[e][i]));
  }
  return peak;
}

// Switches the oracle's ceiling rule for smoothing ramps off for a scope.
struct RampsWithoutTheRule {
  RampsWithoutTheRule() { oracle::refuseRampsOverCeiling = false; }
  ~RampsWithoutTheRule() { oracle::refuseRampsOverCeiling = true; }
};

// A block whose delayed frame is silent holds the front pair at gain 1.0;
// the next one starts with a loud tone at its first sample, which the
// look-ahead meets at distance 0: one hit that sets the gain to 0.235 at
// once. Smoothed into a ramp from the held 1.0, the onset would leave at
// nearly four times the ceiling.
TEST(LevelingCeiling, OnsetRightAfterAHeldBlock) {
  constexpr int kDelay = 28;  // both look-ahead delays
  for (int rate : {32000, 44100, 48000}) {
    Engine product(rate);
    Engine reference(rate);
    Engine unruled(rate);
    for (Engine* engine : {&product, &reference, &unruled}) {
      TrimsAndOutputGainAtUnity(*engine);
      for (int block = 0; block < 2; ++block) {
        for (int i = 0; i < kN; ++i) {
          const int t = block * kN + i - (kN - kDelay);  // the tone starts at t = 0
          const float x = t < 0 ? 0.0f : 0.9f * static_cast<float>(std::cos(0.06 * t));
          engine->in[kE0][i] = x;
          engine->in[kE1][i] = x;
        }
        if (engine == &unruled) {
          RampsWithoutTheRule off;
          engine->Run(true);
        } else {
          engine->Run(engine == &reference);
        }
        if (block == 0) {
          ASSERT_EQ(engine->bank->channels[kE0].holdFlag, 1) << rate;
          ASSERT_EQ(engine->bank->channels[kE0].levelGain, 1.0f) << rate;
        }
      }
    }
    EXPECT_LE(FrontPeak(product), kOutputCeiling) << rate;
    EXPECT_GT(FrontPeak(product), 0.8f) << rate;  // the onset is leveled, not lost
    EXPECT_GT(FrontPeak(unruled), 3.0f) << rate;  // over 10 dB above it without the rule
    EXPECT_EQ(Comparison(product, reference).FirstDifference(), "") << rate;
  }
}

enum class Layout { kStereo, kSurround51, kSurround71 };

struct Case {
  int rate;
  Layout layout;
};

std::string Name(const testing::TestParamInfo<Case>& info) {
  const char* layouts[] = {"Stereo", "Surround51", "Surround71"};
  return layouts[static_cast<int>(info.param.layout)] + std::to_string(info.param.rate);
}

float WithinFullScale(float x) { return std::min(1.0f, std::max(-1.0f, x)); }

struct Group {
  int first;
  int second;  // == first for the centre
  int envelopeRow;
};

class LevelingCeilingProperty : public testing::TestWithParam<Case> {};

// Minutes of varied content within full scale (speech, music, bursts and
// impulses out of digital silence, held values, thresholds, denormals) with
// the mode changing: at every sample of every group that is not held, the
// group's envelope times its gain stays at or below 0.235 (or, at a
// full-scale sample, at the gain a hit sets right after a held block). The
// oracle's
// envelope at a sample is the largest magnitude of the group's delayed
// buffers there, so that product is exactly a quarter of the group's
// largest output magnitude at that sample.
TEST_P(LevelingCeilingProperty, EnvelopeTimesGainStaysUnderTheCeiling) {
  const Case k = GetParam();
  constexpr double kSeconds = 40.0;
  const int blocks = static_cast<int>(kSeconds * k.rate / kN);
  const uint64_t seed = static_cast<uint64_t>(k.rate) * 8 + static_cast<int>(k.layout) + 1500;
  const bool surround = k.layout != Layout::kStereo;
  const bool side = k.layout == Layout::kSurround71;

  Engine product(k.rate);
  Engine reference(k.rate);
  for (Engine* engine : {&product, &reference}) {
    TrimsAndOutputGainAtUnity(*engine);
    if (side) EngineSetSidePair(*engine->state, 1);
  }
  PairSource front(seed * 5 + 1, k.rate);
  PairSource back(seed * 5 + 2, k.rate);
  PairSource sides(seed * 5 + 3, k.rate);
  SegmentSource centre(seed * 5 + 4, k.rate);
  SegmentSource lfe(seed * 5 + 5, k.rate);
  std::vector<Group> groups = {{kE0, kE1, kGroupFront}};
  if (surround) {
    groups.push_back({kE2, kE3, kGroupBack});
    groups.push_back({kE4, kE4, kGroupCentre});
  }
  if (side) groups.push_back({kE6, kE7, kGroupSide});

  int leveledBlocks = 0;
  int samplesAtTheCeiling = 0;  // the check is not empty: the ceiling is reached
  for (int block = 0; block < blocks; ++block) {
    if (block % static_cast<int>(10.0 * k.rate / kN) == 0) {
      const int32_t mode = (block / static_cast<int>(10.0 * k.rate / kN)) % 3;
      EngineSetMode(*product.state, mode);
      EngineSetMode(*reference.state, mode);
    }
    for (int i = 0; i < kN; ++i) {
      float in[kEngineChannels] = {};
      front.Next(in[kE0], in[kE1]);
      if (surround) {
        back.Next(in[kE2], in[kE3]);
        in[kE4] = centre.Next();
        in[kE5] = lfe.Next();
      }
      if (side) sides.Next(in[kE6], in[kE7]);
      for (int e = 0; e < kEngineChannels; ++e) {
        product.in[e][i] = reference.in[e][i] = WithinFullScale(in[e]);
      }
    }
    product.Run(false);
    reference.Run(true);
    for (int e = 0; e < kEngineChannels; ++e) {
      ASSERT_EQ(std::memcmp(product.out[e], reference.out[e], sizeof(product.out[e])), 0)
          << "block " << block << ", channel " << e;
    }

    BlockWorkspace& w = *reference.workspace;
    for (const Group& g : groups) {
      if (reference.bank->channels[g.first].holdFlag != 0) continue;
      ++leveledBlocks;
      const float* envelope = GroupEnvelope(w, g.envelopeRow, kN);
      const float* a = ChannelBuffer(w, g.first, kN);
      const float* b = ChannelBuffer(w, g.second, kN);
      for (int i = 0; i < kN; ++i) {
        ASSERT_EQ(envelope[i], std::max(std::fabs(a[i]), std::fabs(b[i])))
            << "block " << block << ", group of e" << g.first << ", sample " << i;
        const float largest =
            std::max(std::fabs(product.out[g.first][i]), std::fabs(product.out[g.second][i]));
        const float envelopeTimesGain = 0.25f * largest;
        if (envelopeTimesGain > kCeiling) {
          ASSERT_EQ(envelope[i], 1.0f) << "block " << block << ", group of e" << g.first
                                       << ", sample " << i;
          ASSERT_EQ(envelopeTimesGain, kGainAfterOnset)
              << "block " << block << ", group of e" << g.first << ", sample " << i;
        }
        samplesAtTheCeiling += envelopeTimesGain >= 0.999f * kCeiling;
      }
    }
  }
  EXPECT_GT(leveledBlocks, blocks / 4);
  EXPECT_GT(samplesAtTheCeiling, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllRatesAndLayouts, LevelingCeilingProperty,
    testing::Values(Case{32000, Layout::kStereo}, Case{32000, Layout::kSurround51},
                    Case{32000, Layout::kSurround71}, Case{44100, Layout::kStereo},
                    Case{44100, Layout::kSurround51}, Case{44100, Layout::kSurround71},
                    Case{48000, Layout::kStereo}, Case{48000, Layout::kSurround51},
                    Case{48000, Layout::kSurround71}),
    Name);

}  // namespace
}  // namespace bitexact
