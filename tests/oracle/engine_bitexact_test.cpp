// The product's engine against the oracle's, block by block, on minutes of
// varied signals at every rate and channel layout, with the host's
// parameters changing as it runs: every output sample and every state field
// must be the same bit pattern.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

#include "tests/oracle/engine_pair.h"
#include "tests/oracle/test_signals.h"

namespace bitexact {
namespace {

constexpr int kN = kBlockLength;

// The values index kLayoutNames and enter the random seed, so a reordering would mislabel the
// cases and change their signals. In the last layout the side channels carry signal while the side
// pair stays off.
enum class Layout { kStereo, kSurround51, kSurround71, kSurround71SideOff };

struct Case {
  int rate;
  Layout layout;
};

const char* const kLayoutNames[] = {"Stereo", "Surround51", "Surround71", "Surround71SideOff"};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failing case.
void PrintTo(const Case& k, std::ostream* os) {
  *os << kLayoutNames[static_cast<int>(k.layout)] << " at " << k.rate << " Hz";
}

using KernelCase = std::tuple<EngineKernels, Case>;

// GoogleTest accepts only letters, digits and underscores in these names and needs each one to be
// unique, so the readable form of PrintTo cannot serve here.
std::string Name(const testing::TestParamInfo<KernelCase>& info) {
  const Case& k = std::get<1>(info.param);
  return std::string(KernelName(std::get<0>(info.param))) + "_" +
         kLayoutNames[static_cast<int>(k.layout)] + std::to_string(k.rate);
}

const auto kEveryKernel =
    testing::Values(EngineKernels::kBaseline, EngineKernels::kAvx2, EngineKernels::kAvx512);

// How often the run reached the paths that matter; a run that misses one of
// them proves little about it.
struct Coverage {
  int normalizerHits = 0;     // a block ended on a normalizer ceiling hit
  int levelerHoldCurves = 0;  // a group's leveling step was zeroed by a hit
  int activeWaveforms = 0;    // activity above 0.575
  int heldGroups = 0;         // a silent pair held
  int bypassedBlocks = 0;     // leveling off
  int sideOnBlocks = 0;
  int sideOffBlocks = 0;
};

// Applies one random change of the host's parameters (or of the engine's
// fixed ones, within their ranges) to both engines alike.
void ChangeParameters(std::mt19937_64& rng, Engine& a, Engine& b, bool sideToggles) {
  auto uniform = [&](double lo, double hi) {
    return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng));
  };
  const int action = std::uniform_int_distribution<int>(0, 9)(rng);
  // Saved after the action is drawn and put back before each engine, so both engines draw
  // identical values. After the loop the generator has moved on by one engine's draws, not two.
  std::mt19937_64 saved = rng;
  for (Engine* engine : {&a, &b}) {
    rng = saved;  // both engines get the same values
    EngineState& s = *engine->state;
    switch (action) {
      // Includes -1 and 3, which the setter refuses, so refusals are compared as well. The 33.0
      // among the input gains below does the same.
      case 0: EngineSetMode(s, std::uniform_int_distribution<int>(-1, 3)(rng)); break;
      case 1: s.enabled = s.enabled != 0 ? 0 : 1; break;
      case 2: {
        // Both uniform values are drawn whichever entry is picked, so this action always uses up
        // the same draws before the index is chosen.
        const float gains[] = {0.0f, 1.0f, 32.0f, 33.0f, uniform(0.0, 32.0), uniform(0.0, 2.0)};
        EngineSetInputGain(s, gains[std::uniform_int_distribution<int>(0, 5)(rng)]);
        break;
      }
      case 3: EngineSetOutputGain(s, uniform(0.0, 4.0)); break;
      case 4: EngineSetBypassGain(s, uniform(0.0, 1.0)); break;
      case 5:
        EngineSetFrontTrim(s, uniform(0.001, 1.0));
        EngineSetCenterTrim(s, uniform(0.001, 1.0));
        EngineSetBackTrim(s, uniform(0.001, 1.0));
        EngineSetSideTrim(s, uniform(0.001, 1.0));
        break;
      case 6:
        // Without sideToggles the action does nothing, which keeps the side pair off for the
        // layout that is meant to run that way.
        if (sideToggles) EngineSetSidePair(s, Params(s, kE6).sidePairOn != 0 ? 0 : 1);
        break;
      case 7:
        // Written straight into the records, past the checks of the copy functions, so the ranges
        // drawn here must stay within what the engine accepts.
        Params(s, kE0).frontRampScale = uniform(0.0001, 1.0);
        Params(s, kE2).backRampScale = uniform(0.0001, 1.0);
        Params(s, kE4).centerRampScale = uniform(0.0001, 1.0);
        Params(s, kE6).sideRampScale = uniform(0.0001, 1.0);
        break;
      case 8:
        for (int e : {kE2, kE3, kE4, kE6, kE7}) Params(s, e).maxGain = uniform(0.25, 256.0);
        break;
      case 9: s.rateScale = uniform(0.0, 1.0); break;
    }
  }
}

class EngineBitExact : public testing::TestWithParam<KernelCase> {};

TEST_P(EngineBitExact, EveryOutputAndStateFieldMatchesTheOracle) {
  const EngineKernels kernels = std::get<0>(GetParam());
  TAMBORIX_SKIP_UNLESS_AVAILABLE(kernels);
  const Case k = std::get<1>(GetParam());
  constexpr double kSeconds = 75.0;
  // At 48000 Hz this is 75 * 48000 / 256, cut to 14062 blocks.
  const int blocks = static_cast<int>(kSeconds * k.rate / kN);
  // The factor 16 leaves room for the layout, so no two cases share a seed. The kernel is left out
  // on purpose of the formula's inputs, which means every kernel is tested on the same signals and
  // the same parameter changes.
  const uint64_t seed = static_cast<uint64_t>(k.rate) * 16 + static_cast<int>(k.layout);
  const bool hasCentre = k.layout != Layout::kStereo;
  const bool hasSide = k.layout == Layout::kSurround71 || k.layout == Layout::kSurround71SideOff;

  Engine product(k.rate);
  Engine reference(k.rate);
  if (k.layout == Layout::kSurround71) {
    EngineSetSidePair(*product.state, 1);
    EngineSetSidePair(*reference.state, 1);
  }
  // Multiplying by 5 and adding 1 to 5 gives each source a seed that no other source or case uses.
  PairSource front(seed * 5 + 1, k.rate);
  PairSource back(seed * 5 + 2, k.rate);
  PairSource side(seed * 5 + 3, k.rate);
  SegmentSource centre(seed * 5 + 4, k.rate);
  SegmentSource lfe(seed * 5 + 5, k.rate);
  std::mt19937_64 parameters(seed);
  Coverage seen;

  for (int block = 0; block < blocks; ++block) {
    for (int i = 0; i < kN; ++i) {
      front.Next(product.in[kE0][i], product.in[kE1][i]);
      float b0 = 0.0f, b1 = 0.0f, s0 = 0.0f, s1 = 0.0f, c = 0.0f, l = 0.0f;
      if (hasCentre) {
        back.Next(b0, b1);
        c = centre.Next();
        l = lfe.Next();
      }
      if (hasSide) side.Next(s0, s1);
      product.in[kE2][i] = b0;
      product.in[kE3][i] = b1;
      product.in[kE4][i] = c;
      product.in[kE5][i] = l;
      product.in[kE6][i] = s0;
      product.in[kE7][i] = s1;
    }
    // Copied before either engine runs, so both start the block from the same input bits. Signals
    // are generated only once, because a second call to the sources would advance them.
    std::memcpy(reference.in, product.in, sizeof(product.in));
    // One block in thirty on average, so most changes have time to work through the gains before
    // the next one arrives.
    if (std::uniform_int_distribution<int>(0, 29)(parameters) == 0) {
      ChangeParameters(parameters, product, reference, k.layout == Layout::kSurround71);
    }

    product.Run(false, kernels);
    reference.Run(true);
    const std::string difference = Comparison(product, reference).FirstDifference();
    // Stops at the first differing block. State carries over from block to block, so later
    // differences would mostly be consequences of this one.
    ASSERT_EQ(difference, "") << "block " << block;

    // Read from the reference, which at this point has been found equal to the product, so the
    // counts hold for both.
    const ChannelBank& bank = *reference.bank;
    seen.normalizerHits += bank.channels[kE0].normalizerHit;
    // A held group has no hold curve from a hit, so the zero step counts only while holdFlag is
    // clear.
    seen.levelerHoldCurves += bank.channels[kE0].levelStep == 0.0f &&
                              bank.channels[kE0].holdFlag == 0;
    seen.activeWaveforms += bank.channels[kE0].activityFlag;
    seen.heldGroups += bank.channels[kE0].holdFlag;
    seen.bypassedBlocks += reference.state->enabled == 0;
    const bool sideOn = Params(*reference.state, kE6).sidePairOn != 0;
    seen.sideOnBlocks += sideOn;
    seen.sideOffBlocks += !sideOn;
  }

  EXPECT_GT(seen.normalizerHits, 0);
  EXPECT_GT(seen.levelerHoldCurves, 0);
  EXPECT_GT(seen.activeWaveforms, 0);
  EXPECT_GT(seen.heldGroups, 0);
  EXPECT_GT(seen.bypassedBlocks, 0);
  // Only this layout toggles the side pair, so only here must both states have occurred.
  if (k.layout == Layout::kSurround71) {
    EXPECT_GT(seen.sideOnBlocks, 0);
    EXPECT_GT(seen.sideOffBlocks, 0);
  }
}

// A pass length other than the 256 the engine restart sets (reachable only
// through CopyEngineParams): the block takes the workspace's channel buffers
// and the block frame applies its own gains, as the stages are laid out.
class EngineBitExactOtherPassLength : public testing::TestWithParam<EngineKernels> {};

TEST_P(EngineBitExactOtherPassLength, ChannelBuffersOfTheWorkspace) {
  const EngineKernels kernels = GetParam();
  TAMBORIX_SKIP_UNLESS_AVAILABLE(kernels);
  // Both are lengths the design lists, 160 + 8 * 0 and 160 + 8 * 11, so the copy below accepts
  // them.
  for (int32_t blockLength : {160, 248}) {
    Engine product(48000);
    Engine reference(48000);
    for (Engine* engine : {&product, &reference}) {
      for (int e = 0; e < kEngineChannels; ++e) {
        ChannelParams& p = Params(*engine->state, e);
        p.blockLength = blockLength;
        // Copying the record onto itself looks idle, but it is what checks the new length and
        // designs the channel's constants from it. Setting the field alone would leave the pass
        // length at 256.
        CopyChannelParams(p, p);
      }
      EngineSetSidePair(*engine->state, 1);
    }
    // A refused length would leave 256 in place and the test would quietly repeat the ordinary
    // case, so this stops it first.
    ASSERT_EQ(product.bank->channels[kE0].passLength, blockLength);
    PairSource front(11, 48000), back(12, 48000), side(13, 48000);
    SegmentSource centre(14, 48000), lfe(15, 48000);
    std::mt19937_64 parameters(blockLength);
    for (int block = 0; block < 2000; ++block) {
      for (int i = 0; i < kN; ++i) {
        front.Next(product.in[kE0][i], product.in[kE1][i]);
        back.Next(product.in[kE2][i], product.in[kE3][i]);
        side.Next(product.in[kE6][i], product.in[kE7][i]);
        product.in[kE4][i] = centre.Next();
        product.in[kE5][i] = lfe.Next();
      }
      std::memcpy(reference.in, product.in, sizeof(product.in));
      if (std::uniform_int_distribution<int>(0, 29)(parameters) == 0) {
        // The side pair starts on and may be toggled here, so both side states run with these
        // lengths as well.
        ChangeParameters(parameters, product, reference, true);
      }
      product.Run(false, kernels);
      reference.Run(true);
      ASSERT_EQ(Comparison(product, reference).FirstDifference(), "")
          << "block length " << blockLength << ", block " << block;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, EngineBitExactOtherPassLength, kEveryKernel,
                         [](const testing::TestParamInfo<EngineKernels>& info) {
                           return std::string(KernelName(info.param));
                         });

// Three kernels times twelve pairs of rate and layout make 36 tests. Kernels that are not
// available skip themselves inside the test body.
INSTANTIATE_TEST_SUITE_P(
    AllRatesAndLayouts, EngineBitExact,
    testing::Combine(kEveryKernel, testing::Values(Case{32000, Layout::kStereo}, Case{32000, Layout::kSurround51},
                    Case{32000, Layout::kSurround71}, Case{32000, Layout::kSurround71SideOff},
                    Case{44100, Layout::kStereo}, Case{44100, Layout::kSurround51},
                    Case{44100, Layout::kSurround71}, Case{44100, Layout::kSurround71SideOff},
                    Case{48000, Layout::kStereo}, Case{48000, Layout::kSurround51},
                    Case{48000, Layout::kSurround71}, Case{48000, Layout::kSurround71SideOff})),
    Name);

}  // namespace
}  // namespace bitexact
