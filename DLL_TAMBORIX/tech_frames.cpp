// Moving one block between host frames and the engine's rows, with the
// bound every input sample passes (tech_frames.h). The leading frames go
// through the packed loops of this build's instruction set
// (tech_frames_packed.h), the rest sample by sample here.
#include "DLL_TAMBORIX/tech_frames.h"

#include <cmath>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "DLL_TAMBORIX/tech_frames_packed.h"

namespace {

// What reaches the engine of one input sample: non-finite samples as
// silence, finite ones bounded to +-2^20 so that no gain stage can overflow.
inline float SanitizeSample(float x) {
  if (std::fabs(x) <= kInputSampleLimit) return x;  // also false for NaN
  if (!std::isfinite(x)) return 0.0f;
  return x > 0.0f ? kInputSampleLimit : -kInputSampleLimit;
}

// Whether every one of `count` samples is within the input bound, so that
// the samples reach the engine as they are (NaN and infinities are not).
bool WithinBound(const float* x, uint32_t count) {
  bool within = true;
  for (uint32_t k = 0; k < count; ++k) within = within && std::fabs(x[k]) <= kInputSampleLimit;
  return within;
}

}  // namespace

// `count` frames of `channels` samples into the rows from index `at` on,
// each sample as SanitizeSample makes it: copied as they are where every
// sample is within the bound, sample by sample through SanitizeSample
// otherwise.
void DeinterleaveFrames(const float* x, uint32_t count, uint32_t channels, float* const rows[],
                        uint32_t at) {
  uint32_t i = DeinterleavePacked(x, count, channels, rows, at);
  const float* rest = x + i * channels;
  if (WithinBound(rest, (count - i) * channels)) {
    for (; i < count; ++i, rest += channels) {
      for (uint32_t c = 0; c < channels; ++c) rows[c][at + i] = rest[c];
    }
  } else {
    for (; i < count; ++i, rest += channels) {
      for (uint32_t c = 0; c < channels; ++c) rows[c][at + i] = SanitizeSample(rest[c]);
    }
  }
}

// `count` frames of `channels` samples from the rows' index `at` on:
// positions below `fed` from their rows, the others silent.
void InterleaveFrames(const float* const rows[], uint32_t at, uint32_t count, uint32_t fed,
                      uint32_t channels, float* y) {
  uint32_t i = fed == channels ? InterleavePacked(rows, at, count, channels, y) : 0;
  for (; i < count; ++i) {
    float* frame = y + i * channels;
    for (uint32_t c = 0; c < fed; ++c) frame[c] = rows[c][at + i];
    for (uint32_t c = fed; c < channels; ++c) frame[c] = 0.0f;
  }
}
