// Clear form: engine/reference/stages/block_peak.cpp.
// Block peak: the largest magnitude of the raw input block. Idle while
// leveling is off, so the normalizer's peak memory does not follow the
// unscaled bypass signal.
#include "engine/kernels/kernels.h"
#include "engine/stages/stages.h"

void TrackBlockPeak(ChannelParams& p, const float* x, int n) {
  ChannelState& c = *p.state;
  if (c.bypassed != 0) return;
  c.peakLevel = block_ops::RaisePeak(c.peakLevel, x, n);
}
