// Second look-ahead stage. Delays a channel buffer by lookAheadLength samples
// in place, measures its peak and mean square, and builds its group's
// envelope (the delayed block plus 14 samples ahead), which the leveling gain
// stage reads ahead of each sample.
//
// historyA after a call: [0, n) the delayed block, [n, n + L) the input's
// last L samples, which the next call emits first.
#include <cmath>
#include <cstring>

#include "engine/reference/stages/stages.h"

namespace oracle {

namespace {

enum class EnvelopeUse { kWrite, kMerge, kNone };

// The role is the engine channel: the first channel of each group writes its
// envelope, the second merges into it, the LFE channel is delayed only.
EnvelopeUse EnvelopeUseOfRole(float role) {
  if (role == 0.0f || role == 2.0f || role == 4.0f || role == 6.0f) return EnvelopeUse::kWrite;
  if (role == 1.0f || role == 3.0f || role == 7.0f) return EnvelopeUse::kMerge;
  return EnvelopeUse::kNone;
}

constexpr float kRoleDelayOnly = 5.0f;

}  // namespace

void DelayEnvelopeAndEnergy(ChannelParams& p, float* x, float* envelope, float* tail, int n) {
  ChannelState& c = *p.state;
  const int L = c.lookAheadLength;
  float* history = c.historyA;

  std::memcpy(tail, x + n - L, L * sizeof(float));
  std::memmove(x + L, x, (n - L) * sizeof(float));
  std::memcpy(x, history + n, L * sizeof(float));
  std::memcpy(history, x, n * sizeof(float));
  std::memcpy(history + n, tail, L * sizeof(float));

  if (c.role != kRoleDelayOnly) {
    float peak = c.peakLevel;
    const double weight = c.passReciprocal;
    double acc = 0.0;
    for (int i = 0; i < n; ++i) {
      const float a = std::fabs(x[i]);
      if (a > peak) peak = a;
      acc = acc + weight * a * a;
    }
    c.peakLevel = peak;
    c.meanSquare = static_cast<float>(acc);
  }

  switch (EnvelopeUseOfRole(c.role)) {
    case EnvelopeUse::kWrite:
      for (int j = 0; j < n + L; ++j) envelope[j] = std::fabs(history[j]);
      break;
    case EnvelopeUse::kMerge:
      for (int j = 0; j < n + L; ++j) {
        const float a = std::fabs(history[j]);
        if (a > envelope[j]) envelope[j] = a;
      }
      break;
    case EnvelopeUse::kNone:
      break;
  }
}

}  // namespace oracle
