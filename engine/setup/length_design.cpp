// Pass-length design: a channel's block length gives its pass length and the
// three factors that depend on it.
#include "engine/engine.h"
#include "engine/stages/reciprocal_table.h"

namespace {
constexpr int32_t kLongestSinglePass = 504;
constexpr double kReferencePassLength = 256.0;  // passScale is 1.0 here
constexpr double kSignWeightNumerator = 1.28;
}  // namespace

void DesignLengthConstants(ChannelState& c, int32_t blockLength) {
  const int32_t n = blockLength <= kLongestSinglePass ? blockLength : blockLength / 2;
  c.passLength = n;
  c.passScale = static_cast<float>(kReferencePassLength / n);
  c.signWeight = static_cast<float>(kSignWeightNumerator / n);
  c.passReciprocal = Reciprocal(n);
}
