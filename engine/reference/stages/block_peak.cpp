// Block peak: the largest magnitude of the raw input block. Idle while
// leveling is off, so the normalizer's peak memory does not follow the
// unscaled bypass signal.
#include <cmath>

#include "engine/reference/stages/stages.h"

namespace oracle {

void TrackBlockPeak(ChannelParams& p, const float* x, int n) {
  ChannelState& c = *p.state;
  if (c.bypassed != 0) return;
  float peak = c.peakLevel;
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  c.peakLevel = peak;
}

}  // namespace oracle
