// Streaming through Process: the stream's delay, independence from the
// host's buffer sizes, which host position comes out where for every layout,
// and what non-finite or huge input samples do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "engine/engine.h"
#include "engine/engine_blocks.h"
#include "tech_support.h"

namespace {

using tech_test::Fixed;
using tech_test::Impulse;
using tech_test::Lib;
using tech_test::NewTech;
using tech_test::Noise;
using tech_test::ReadableFloats;
using tech_test::RunStream;
using tech_test::SameBits;
using tech_test::TechPtr;

constexpr uint32_t kBlock = 256;
constexpr uint32_t kLookAheadOn = 28;   // two gain stages of 14 samples
constexpr uint32_t kLookAheadOff = 14;  // the bypass path's delay

TechPtr NewStream(uint32_t in, uint32_t out, bool leveling, bool sidePair) {
  TechPtr tech = NewTech();
  EXPECT_TRUE(tech->LockedInit(48000, in, out, true));
  tech->SetParameter(kParamLeveling, leveling ? 1 : 0);
  tech->SetParameter(kParamSidePair, sidePair ? 1 : 0);
  return tech;
}

// (frame, position) of every sample that is not 0.0.
std::vector<std::pair<uint32_t, uint32_t>> NonZero(const std::vector<float>& v,
                                                    uint32_t channels) {
  std::vector<std::pair<uint32_t, uint32_t>> at;
  for (size_t k = 0; k < v.size(); ++k) {
    if (v[k] != 0.0f) at.emplace_back(static_cast<uint32_t>(k / channels), k % channels);
  }
  return at;
}

// Whether position `position` carries anything at all.
bool Carries(const std::vector<float>& v, uint32_t channels, uint32_t position) {
  for (size_t k = position; k < v.size(); k += channels) {
    if (v[k] != 0.0f) return true;
  }
  return false;
}

struct Layout {
  uint32_t channels;
  bool leveling;
};

void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.channels << " channels, leveling " << (layout.leveling ? "on" : "off");
}

class ImpulseByPosition : public ::testing::TestWithParam<Layout> {};

// One sample on one host position comes out on that position only, one block
// plus the engine's look-ahead later: 28 samples while leveling, 14 while
// not, when the output is the bypass gain (1.0) times the input.
TEST_P(ImpulseByPosition, ComesOutOnItsOwnPositionAfterTheStreamDelay) {
  const Layout layout = GetParam();
  const uint32_t n = layout.channels;
  const uint32_t delay = kBlock + (layout.leveling ? kLookAheadOn : kLookAheadOff);
  const uint32_t at = 1000;
  for (uint32_t p = 0; p < n; ++p) {
    TechPtr tech = NewStream(n, n, layout.leveling, true);
    const std::vector<float> out = RunStream(*tech, Impulse(2048, n, at, p, 0.5f), n, n, Fixed(100));
    const auto where = NonZero(out, n);
    ASSERT_EQ(where.size(), 1u) << "position " << p;
    EXPECT_EQ(where[0].first, at + delay) << "position " << p;
    EXPECT_EQ(where[0].second, p);
    if (!layout.leveling) {
      EXPECT_EQ(out[(at + delay) * n + p], 0.5f) << "position " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryLayout, ImpulseByPosition,
    ::testing::Values(Layout{2, true}, Layout{3, true}, Layout{4, true}, Layout{5, true},
                      Layout{6, true}, Layout{7, true}, Layout{8, true}, Layout{2, false},
                      Layout{3, false}, Layout{4, false}, Layout{5, false}, Layout{6, false},
                      Layout{7, false}, Layout{8, false}),
    [](const ::testing::TestParamInfo<Layout>& info) {
      return std::to_string(info.param.channels) + (info.param.leveling ? "Leveling" : "Bypass");
    });

TEST(Streaming, SixInTwoOutDeliversPositionsZeroAndOne) {
  const uint32_t at = 700;
  for (uint32_t p = 0; p < 6; ++p) {
    TechPtr tech = NewStream(6, 2, true, false);
    const auto out = RunStream(*tech, Impulse(1500, 6, at, p, 0.25f), 6, 2, Fixed(128));
    const auto where = NonZero(out, 2);
    if (p < 2) {
      ASSERT_EQ(where.size(), 1u) << "position " << p;
      EXPECT_EQ(where[0], std::make_pair(at + kBlock + kLookAheadOn, p));
    } else {
      EXPECT_TRUE(where.empty()) << "position " << p;
    }
  }
}

TEST(Streaming, OutputPositionsBeyondTheInputAreSilent) {
  const struct {
    uint32_t in, out;
  } layouts[] = {{2, 6}, {4, 8}, {6, 8}};
  for (const auto& l : layouts) {
    TechPtr tech = NewStream(l.in, l.out, true, true);
    const auto out = RunStream(*tech, Noise(6000, l.in, 3), l.in, l.out, Fixed(500));
    for (uint32_t p = 0; p < l.out; ++p) {
      EXPECT_EQ(Carries(out, l.out, p), p < l.in) << l.in << " in, " << l.out << " out, position " << p;
    }
  }
}

TEST(Streaming, EightChannelsWithTheSidePairOffSilencePositionsSixAndSeven) {
  for (bool leveling : {true, false}) {
    TechPtr tech = NewStream(8, 8, leveling, false);
    const auto out = RunStream(*tech, Noise(6000, 8, 4), 8, 8, Fixed(300));
    for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(Carries(out, 8, p), p < 6) << "position " << p;
  }
}

// The output stream is a function of the input stream alone: every way of
// cutting it into calls gives the same samples, bit for bit, and the first
// block is the silence that Init put in front.
TEST(Streaming, OutputDoesNotDependOnTheHostsBufferSizes) {
  const struct {
    uint32_t in, out;
    bool sidePair;
  } layouts[] = {{2, 2, false}, {6, 6, false}, {8, 8, true}, {6, 2, false}, {2, 4, false}};
  for (const auto& l : layouts) {
    const std::vector<float> input = Noise(20000, l.in, 5 + l.in);
    TechPtr reference = NewStream(l.in, l.out, true, l.sidePair);
    const auto expected = RunStream(*reference, input, l.in, l.out, Fixed(256));
    for (size_t k = 0; k < kBlock * l.out; ++k) ASSERT_EQ(expected[k], 0.0f);
    ASSERT_TRUE(Carries(expected, l.out, 0));

    for (uint32_t size : {1u, 7u, 100u, 1000u, 4096u, 0u}) {
      std::mt19937 random(size + 17);
      std::uniform_int_distribution<uint32_t> randomSize(1, 5000);
      auto next = size != 0 ? Fixed(size) : [&] { return randomSize(random); };
      TechPtr tech = NewStream(l.in, l.out, true, l.sidePair);
      const auto out = RunStream(*tech, input, l.in, l.out, next);
      EXPECT_TRUE(SameBits(out, expected))
          << l.in << " in, " << l.out << " out, calls of " << (size ? std::to_string(size) : "random")
          << " frames";
    }
  }
}

// The two FIFOs together always hold one block: whatever a call takes beyond
// it, it delivers.
TEST(Streaming, OneBlockStaysInFlight) {
  TechPtr tech = NewStream(2, 2, true, false);
  const auto& lib = Lib(tech);
  const std::vector<float> input = Noise(8000, 2, 9);
  std::vector<float> output(input.size());
  size_t at = 0;
  const struct {
    uint32_t frames;
    uint32_t inputHeld;  // frames left in the input FIFO, where known
  } calls[] = {{100, 100}, {100, 200}, {100, 44}, {1000, 0}, {1, 0}, {4096, 0}, {37, 0}};
  for (const auto& c : calls) {
    EXPECT_TRUE(tech->Process(input.data() + at, c.frames, output.data() + at));
    at += 2 * c.frames;
    const uint32_t inFrames = ReadableFloats(lib.InputFifo()) / 2;
    const uint32_t outFrames = ReadableFloats(lib.OutputFifo()) / 2;
    EXPECT_EQ(inFrames + outFrames, kBlock) << "after a call of " << c.frames;
    if (c.inputHeld != 0) {
      EXPECT_EQ(inFrames, c.inputHeld) << "after a call of " << c.frames;
    }
  }
  for (size_t k = 0; k < 2 * kBlock; ++k) ASSERT_EQ(output[k], 0.0f);
}

// NaN and infinities reach the engine as 0.0, finite samples beyond 2^20 as
// +-2^20: the stream with them gives exactly the output of the stream with
// those values in their place, whatever the gains.
TEST(Streaming, NonFiniteAndHugeSamplesActAsSilenceAndTheBound) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float bound = 1048576.0f;
  const struct {
    float given, seen;
  } substitutes[] = {
      {nan, 0.0f},       {inf, 0.0f},     {-inf, 0.0f},    {3.4e38f, bound},
      {-3.4e38f, -bound}, {5.0e6f, bound}, {-bound, -bound}, {std::numeric_limits<float>::max(), bound},
      {-nan, 0.0f},
  };
  const uint32_t n = 8;
  std::vector<float> dirty = Noise(24000, n, 21);
  std::vector<float> clean = dirty;
  std::mt19937 random(5);
  for (uint32_t burst = 0; burst < 10; ++burst) {
    const uint32_t start = 1500 + burst * 2200;
    for (uint32_t i = 0; i < 40; ++i) {
      for (uint32_t c = 0; c < n; ++c) {
        if (random() % 3 != 0) continue;
        const auto& s = substitutes[random() % std::size(substitutes)];
        dirty[(start + i) * n + c] = s.given;
        clean[(start + i) * n + c] = s.seen;
      }
    }
  }
  for (bool loud : {false, true}) {
    std::vector<float> outs[2];
    for (int k = 0; k < 2; ++k) {
      TechPtr tech = NewStream(n, n, true, true);
      if (loud) {
        tech->SetParameter(kParamInputGain, 30);
        tech->SetParameter(kParamOutputGain, 12);
        tech->SetParameter(kParamMode, 2);
        for (uint32_t id : {7u, 8u, 9u, 10u}) tech->SetParameter(id, 0);
      }
      outs[k] = RunStream(*tech, k == 0 ? dirty : clean, n, n, Fixed(480));
    }
    EXPECT_TRUE(SameBits(outs[0], outs[1])) << (loud ? "loudest gains" : "default gains");
    size_t nonFinite = 0;
    for (float x : outs[0]) nonFinite += std::isfinite(x) ? 0 : 1;
    EXPECT_EQ(nonFinite, 0u);
    EXPECT_TRUE(Carries(outs[0], n, 0));
  }
}


// The streaming rules spelled out over two queues of floats and an engine of
// its own: what Process must give, float for float. The queues stand for the
// FIFOs (their room is what Init built them for), `in` and `out` for the
// recorded channel counts.
class ReferenceStream {
 public:
  ReferenceStream(uint32_t fifoIn, uint32_t fifoOut, uint32_t in, uint32_t out, bool sidePair)
      : inRoom_(2 * kBlock * fifoIn), outRoom_(2 * kBlock * fifoOut), in_(in), out_(out) {
    // The engine goes through what the tech object does with its own:
    // construction, the first Init at 44100 Hz, the stream's Init at 48000
    // Hz (twice when the test calls Init again directly), the side pair;
    // the construction's defaults are OwnedEngine's.
    SetupRate44100(*state_, *bank_, *memory_);
    EngineRestoreDefaults(*state_);
    EngineRestart(*state_);
    for (int k = 0; k < (fifoIn != in || fifoOut != out ? 2 : 1); ++k) {
      SetupRate48000(*state_, *bank_, *memory_);
      EngineRestoreDefaults(*state_);
      EngineRestart(*state_);
    }
    EngineSetSidePair(*state_, sidePair ? 1 : 0);
    outQueue_.assign(static_cast<size_t>(kBlock) * fifoOut, 0.0f);
  }

  bool Process(const float* input, uint32_t frames, float* output) {
    std::fill(output, output + static_cast<size_t>(frames) * out_, 0.0f);
    size_t toTake = static_cast<size_t>(frames) * in_;
    size_t toDeliver = static_cast<size_t>(frames) * out_;
    for (;;) {
      bool progress = false;
      const size_t delivered = std::min(toDeliver, outQueue_.size());
      for (size_t k = 0; k < delivered; ++k) {
        *output++ = outQueue_.front();
        outQueue_.pop_front();
      }
      toDeliver -= delivered;
      const size_t taken = std::min(toTake, inRoom_ - inQueue_.size());
      inQueue_.insert(inQueue_.end(), input, input + taken);
      input += taken;
      toTake -= taken;
      progress = delivered > 0 || taken > 0;
      if (inQueue_.size() / in_ >= kBlock && (outRoom_ - outQueue_.size()) / out_ >= kBlock) {
        Block();
        ++blocks_;
        progress = true;
      }
      if ((toTake == 0 && toDeliver == 0) || !progress) break;
    }
    return toTake == 0 || toDeliver == 0;
  }

  size_t InputHeld() const { return inQueue_.size(); }
  size_t OutputHeld() const { return outQueue_.size(); }
  uint32_t Blocks() const { return blocks_; }

 private:
  // What reaches the engine of one input sample.
  static float Sanitized(float x) {
    if (!std::isfinite(x)) return 0.0f;
    if (x > kInputSampleLimit) return kInputSampleLimit;
    if (x < -kInputSampleLimit) return -kInputSampleLimit;
    return x;
  }

  void Block() {
    float rows[kEngineChannels][kBlock] = {};
    float results[kEngineChannels][kBlock];
    for (uint32_t i = 0; i < kBlock; ++i) {
      for (uint32_t c = 0; c < in_; ++c) {
        rows[kChannelOfHostPosition[c]][i] = Sanitized(inQueue_.front());
        inQueue_.pop_front();
      }
    }
    float* inRows[kEngineChannels];
    float* outRows[kEngineChannels];
    for (int e = 0; e < kEngineChannels; ++e) {
      inRows[e] = rows[e];
      outRows[e] = results[e];
    }
    EngineProcessBlock(*state_, inRows, *workspace_, outRows);
    for (uint32_t i = 0; i < kBlock; ++i) {
      for (uint32_t c = 0; c < out_; ++c) {
        outQueue_.push_back(c < in_ ? results[kChannelOfHostPosition[c]][i] : 0.0f);
      }
    }
  }

  OwnedEngine owned_;
  EngineState* const state_ = owned_.handle().state;
  ChannelBank* const bank_ = owned_.handle().bank;
  BlockWorkspace* const workspace_ = owned_.handle().workspace;
  ChannelMemory* const memory_ = owned_.handle().memory;
  std::deque<float> inQueue_;
  std::deque<float> outQueue_;
  size_t inRoom_;
  size_t outRoom_;
  uint32_t in_;
  uint32_t out_;
  uint32_t blocks_ = 0;
};

// Noise with samples the engine must not see as they are: NaN, infinities,
// finite values beyond the bound, and values at and just inside it, which
// pass unchanged, as do -0.0 and subnormals. They sit on the first and last
// frames of blocks, of groups of four frames, and anywhere; some blocks have
// none.
std::vector<float> EdgeSamples(uint32_t frames, uint32_t channels, uint32_t seed) {
  const float inf = std::numeric_limits<float>::infinity();
  const float bound = kInputSampleLimit;
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            inf,
                            -inf,
                            std::nextafter(bound, inf),
                            -std::nextafter(bound, inf),
                            bound,
                            -bound,
                            std::nextafter(bound, 0.0f),
                            std::numeric_limits<float>::max(),
                            -3.0e9f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min()};
  std::vector<float> v = Noise(frames, channels, seed);
  std::mt19937 random(seed);
  for (uint32_t block = 0; block < frames / kBlock; ++block) {
    if (block % 3 == 0) continue;
    const uint32_t base = block * kBlock;
    const uint32_t spots[] = {0, 1, 3, 4, 7, 128, 252, 254, 255,
                              static_cast<uint32_t>(random() % kBlock)};
    for (uint32_t frame : spots) {
      if (random() % 4 == 0) continue;
      const uint32_t c = random() % channels;
      const float special = specials[random() % std::size(specials)];
      v[static_cast<size_t>(base + frame) * channels + c] = special;
    }
  }
  return v;
}

// Process does what its passes say, float for float: the same output, the
// same result and the same FIFO contents after every call as the rules
// applied step by step, for every channel count, for more input than output
// channels and the reverse, and for FIFOs that Init (called directly) built
// for other counts than Process streams with, where frames cross the end of
// the FIFOs' buffers.
TEST(Streaming, FollowsTheStreamingRulesFloatForFloat) {
  const struct {
    uint32_t fifoIn, fifoOut, in, out;
  } layouts[] = {{2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}, {5, 5, 5, 5}, {6, 6, 6, 6},
                 {7, 7, 7, 7}, {8, 8, 8, 8}, {6, 2, 6, 2}, {2, 6, 2, 6}, {8, 3, 8, 3},
                 {2, 2, 3, 3}, {4, 4, 6, 6}, {8, 8, 7, 5}, {5, 7, 2, 2}};
  for (const auto& l : layouts) {
    const uint32_t frames = 60 * kBlock;
    const std::vector<float> input = EdgeSamples(frames, l.in, 31 + l.in * 8 + l.out);
    for (int sizes = 0; sizes < 3; ++sizes) {
      TechPtr tech = NewTech();
      ASSERT_TRUE(tech->LockedInit(48000, l.in, l.out, true));
      if (l.fifoIn != l.in || l.fifoOut != l.out) {
        ASSERT_TRUE(tech->Init(48000, l.fifoIn, l.fifoOut, true));
      }
      tech->SetParameter(kParamSidePair, 1);
      ReferenceStream reference(l.fifoIn, l.fifoOut, l.in, l.out, true);
      std::mt19937 random(sizes);
      std::uniform_int_distribution<uint32_t> randomSize(1, 3000);
      uint32_t done = 0;
      for (int call = 0; done < frames; ++call) {
        const uint32_t wanted = sizes == 0 ? 480 : sizes == 1 ? randomSize(random) : 1 + call % 300;
        const uint32_t n = std::min(wanted, frames - done);
        std::vector<float> got(static_cast<size_t>(n) * l.out, -7.0f);
        std::vector<float> expected(got.size(), -5.0f);
        const float* at = input.data() + static_cast<size_t>(done) * l.in;
        const bool expectedResult = reference.Process(at, n, expected.data());
        ASSERT_EQ(tech->Process(at, n, got.data()), expectedResult)
            << l.in << " in, " << l.out << " out, call at frame " << done;
        ASSERT_TRUE(SameBits(got, expected))
            << l.in << " in, " << l.out << " out (FIFOs for " << l.fifoIn << " and " << l.fifoOut
            << "), call of " << n << " frames at frame " << done;
        ASSERT_EQ(ReadableFloats(Lib(tech).InputFifo()), reference.InputHeld());
        ASSERT_EQ(ReadableFloats(Lib(tech).OutputFifo()), reference.OutputHeld());
        done += n;
      }
      EXPECT_GT(reference.Blocks(), 20u) << l.in << " in, " << l.out << " out";
    }
  }
}

}  // namespace
