// The output grid's quantizer against its rule written out sample by
// sample: the packed form must give the same floats, the same clip count
// and the same dither sequence, however the samples are split into calls.
#include "tools/file/quantizer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tamborix {
namespace {

// The rule, one sample at a time: each sample takes one splitmix64 draw
// when dithering; NaN to 0; past the grid clipped (counted beyond the top
// step, or beyond full scale for grids finer than a float); off the grid
// rounded after the dither (RoundToInteger: a result of 0 is +0.0); on the
// grid kept.
struct RuleQuantizer {
  int bits;
  bool dither;
  uint64_t state = UINT64_C(0x9E3779B97F4A7C15);
  int64_t clipped = 0;

  double Draw() {
    uint64_t z = (state += UINT64_C(0x9E3779B97F4A7C15));
    z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
    z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
    z ^= z >> 31;
    return static_cast<double>(z >> 32) / 4294967296.0 -
           static_cast<double>(z & 0xFFFFFFFFu) / 4294967296.0;
  }

  void Apply(std::vector<float>& x) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double lowest = -scale, highest = scale - 1;
    const double clipAbove = bits > 24 ? scale : highest;
    const bool dithers = dither && bits <= kDitherMaxBits;
    for (float& sample : x) {
      const double d = dithers ? Draw() : 0.0;
      double v = static_cast<double>(sample) * scale;
      if (std::isnan(v)) v = 0;
      if (v > highest || v < lowest) {
        if (v > clipAbove || v < lowest) ++clipped;
        v = v > highest ? highest : lowest;
      } else if (v != RoundToInteger(v)) {
        v = std::min(highest, std::max(lowest, RoundToInteger(v + d)));
      }
      sample = static_cast<float>(v / scale);
    }
  }
};

// Noise at several levels with every awkward value among it.
std::vector<float> Samples(int bits) {
  std::mt19937 random(bits);
  std::uniform_real_distribution<float> level(-1.2f, 1.2f);
  std::vector<float> x(5000);
  for (float& v : x) v = level(random) * (random() % 3 == 0 ? 1e-4f : 1.0f);
  const float step = std::ldexp(1.0f, 1 - std::min(bits, 24));
  const float specials[] = {0.0f,         -0.0f,        1.0f,           -1.0f,
                            1.0f - step,  -1.0f + step, 0.5f * step,    -0.5f * step,
                            1.5f * step,  2.5f * step,  -2.5f * step,   1.0f + step,
                            1e30f,        -1e30f,       std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),   1e-42f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  for (size_t k = 0; k < std::size(specials); ++k) {
    x[k] = specials[k];
    x[2500 + 3 * k] = specials[k];  // at odd and even positions
    x[2501 + 3 * k] = specials[k];
  }
  return x;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Quantizer, GivesTheRulesFloatsClipsAndDitherInCallsOfAnySize) {
  for (int bits : {8, 16, 24, 32}) {
    for (bool dither : {true, false}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + (dither ? " dither" : " no dither"));
      std::vector<float> expected = Samples(bits);
      RuleQuantizer rule{bits, dither};
      rule.Apply(expected);
      for (int64_t call : {1, 3, 511, 512, 513, 5000}) {
        SCOPED_TRACE("calls of " + std::to_string(call));
        std::vector<float> x = Samples(bits);
        Quantizer q(bits, dither);
        for (int64_t at = 0; at < static_cast<int64_t>(x.size()); at += call) {
          q.Apply(x.data() + at, std::min<int64_t>(call, static_cast<int64_t>(x.size()) - at));
        }
        EXPECT_EQ(q.Clipped(), rule.clipped);
        for (size_t i = 0; i < x.size(); ++i) {
          ASSERT_TRUE(SameBits(x[i], expected[i])) << i << ": " << x[i] << " against " << expected[i];
        }
      }
    }
  }
}

TEST(Quantizer, PcmIntegersKeepTheGridAndStayInRange) {
  const float step16 = std::ldexp(1.0f, -15);
  const std::vector<float> x = {0.0f, -0.0f, step16, -step16, 1.0f - step16, -1.0f,
                                1.0f,  0.5f, -0.25f, std::ldexp(1.0f, -31), -2.0f, 2.0f, 0.75f};
  const std::vector<int32_t> expected = {0, 0, 65536, -65536, 2147418112, INT32_MIN, INT32_MAX,
                                         1073741824, -536870912, 1, INT32_MIN, INT32_MAX,
                                         1610612736};
  for (size_t count : {x.size(), x.size() - 1, size_t{1}}) {
    std::vector<int32_t> pcm(count);
    ToPcm32(x.data(), pcm.data(), static_cast<int64_t>(count));
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(pcm[i], expected[i]) << i;
  }
}

}  // namespace
}  // namespace tamborix
