// The look-ahead search of both gain stages against its definition: the
// partial sums g + step + ... + step, each addition rounded to float, paired
// with the envelope until the first product above the ceiling. The cases
// are those where adding a step is not the same number of units every time:
// exact ties, sums that cross a power of two up or down, starting gains at a
// power of two, and gains or steps that are not ordinary numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/stages/lookahead_scan.h"

namespace {

constexpr int kLast = 268;  // a 256-sample block's farthest look-ahead
constexpr float kUnit = 0x1p-23f;  // the unit of the floats in [1, 2)

// The definition: one rounded addition per position.
int Reference(const float* envelope, float* chain, float g, float step, float ceiling, int start,
              int last) {
  float c = g;
  for (int e = start; e <= last; ++e) {
    c = c + step;
    chain[e] = c;
    if (envelope[e] * c > ceiling) return e;
  }
  return -1;
}

struct Case {
  const char* what;
  float g;
  float step;
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const Case kCases[] = {
    {"several units a step", 1.3f, 3.7f * kUnit},
    {"a tie", 1.5f, 2.5f * kUnit},
    {"a tie to the larger even neighbour", 1.5f, 3.5f * kUnit},
    {"a tie below one unit", 1.5f, 0.5f * kUnit},
    {"a tie below one unit from an odd gain", 1.5f + kUnit, 0.5f * kUnit},
    {"a negative tie", 1.5f, -0.5f * kUnit},
    {"less than half a unit", 1.25f, 0.3f * kUnit},
    {"less than half a unit down from 2^k", 2.0f, -0.3f * 2 * kUnit},
    {"up across 2.0", 2.0f - 40 * kUnit, 3.0f * kUnit},
    {"down across 1.0", 1.0f + 50 * kUnit, -0.2f * 1024 * kUnit},
    {"from exactly 2.0 up", 2.0f, 7.0f * kUnit},
    {"from exactly 1.0 down", 1.0f, -7.0f * kUnit},
    {"ending one unit below 2.0", 2.0f - 269 * kUnit, 1.0f * kUnit},
    {"up across 1.0 and 2.0", 1.0f - 300 * kUnit, 0x1p15f * kUnit},
    {"down across 2.0 and 1.0", 2.0f + 300 * kUnit, -0x1p15f * kUnit},
    {"held at 2.0 by a step too small", 2.0f, -0.2f * kUnit},
    {"down onto 1.0 exactly, then below it", 1.0f + 30 * kUnit, -3.3f * kUnit},
    {"a zero step", 6.0f, 0.0f},
    {"a negative zero step", 6.0f, -0.0f},
    {"a zero gain", 0.0f, 1e-6f},
    {"a negative zero gain", -0.0f, 0.0f},
    {"a negative gain", -1.5f, 3.0f * kUnit},
    {"a subnormal gain", 1e-40f, 1e-41f},
    {"the largest gain", 3.4028235e38f, 1e31f},
    {"an infinite gain", kInf, 1.0f},
    {"a NaN gain", kNaN, 1.0f},
    {"an infinite step", 1.5f, kInf},
    {"a NaN step", 1.5f, kNaN},
    {"a huge step", 1.5f, 1e30f},
    {"a subnormal step", 1.5f, 1e-42f},
    {"steps of a million units", 1.0f, 0x1p20f * kUnit},
    {"gains near the ceiling", 0.235f, 1.1e-06f},
    {"normalizer gains", 31.9f, 1.5e-5f * 30.0f},
};

TEST(LookaheadScan, PartialSumsAndFirstHitAreTheRoundedAdditions) {
  for (const Case& c : kCases) {
    for (int hitAt : {-1, 0, 3, 13, 14, 100, 255, 268}) {
      for (int start : {0, 1, 131, 255}) {
        std::vector<float> envelope(kLast + 1, 0.0f);
        if (hitAt >= 0) envelope[hitAt] = 1e30f;  // a hit there for any positive gain
        std::vector<float> chain(kLast + 1, -1.0f);
        std::vector<float> want(kLast + 1, -1.0f);
        const int got = lookahead::FindRunHit(envelope.data(), chain.data(), c.g, c.step, 1.0f,
                                              start, kLast);
        const int expected =
            Reference(envelope.data(), want.data(), c.g, c.step, 1.0f, start, kLast);
        ASSERT_EQ(got, expected) << c.what << ", hit at " << hitAt << ", start " << start;
        const int end = expected < 0 ? kLast : expected;
        for (int e = start; e <= end; ++e) {
          ASSERT_EQ(std::memcmp(&chain[e], &want[e], sizeof(float)), 0)
              << c.what << ", position " << e << ": " << chain[e] << " vs " << want[e];
        }
      }
    }
  }
}

}  // namespace
