// First look-ahead stage. Delays a 256-sample block by 14 samples in place and
// builds the magnitude envelope of the delayed signal extended 14 samples into
// the future, which the normalizer reads ahead of each sample.
//
// historyB after a call: [0, 256) the delayed block just produced,
// [256, 270) the input's last 14 samples, which the next call emits first.
#include <cmath>
#include <cstring>

#include "engine/reference/stages/stages.h"

namespace oracle {

namespace {
constexpr int kN = kBlockLength;          // 256
constexpr int kL = kLookAhead;            // 14
constexpr int kEnvelopeSpan = kN + kL;    // 270 envelope values
constexpr float kRoleFirst = 0.0f;        // first (or only) channel: envelope written
constexpr float kRoleSecond = 1.0f;       // second channel of a pair: envelope merged
}  // namespace

void DelayAndEnvelope(ChannelParams& p, float* x, float* envelope) {
  ChannelState& c = *p.state;
  float* history = c.historyB;
  float* tail = envelope + kEnvelopeSpan;  // 14 floats of scratch after the envelope

  std::memcpy(tail, x + kN - kL, kL * sizeof(float));
  std::memmove(x + kL, x, (kN - kL) * sizeof(float));
  std::memcpy(x, history + kN, kL * sizeof(float));
  std::memcpy(history, x, kN * sizeof(float));
  std::memcpy(history + kN, tail, kL * sizeof(float));

  if (c.role != kRoleFirst && c.role != kRoleSecond) return;

  float peak = c.peakLevel;
  for (int i = 0; i < kN; ++i) {
    const float a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  c.peakLevel = peak;

  if (c.role == kRoleFirst) {
    for (int j = 0; j < kEnvelopeSpan; ++j) envelope[j] = std::fabs(history[j]);
  } else {
    for (int j = 0; j < kEnvelopeSpan; ++j) {
      const float a = std::fabs(history[j]);
      if (a > envelope[j]) envelope[j] = a;
    }
  }
}

}  // namespace oracle
