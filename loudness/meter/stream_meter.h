// A stream's loudness as delivery reads it, and what measures it: the
// file tool's meter (loudness_meter.h) or any other that keeps the
// project's meter's readings, such as the WebAssembly package's.
#ifndef TAMBORIX_LOUDNESS_METER_STREAM_METER_H
#define TAMBORIX_LOUDNESS_METER_STREAM_METER_H

#include <cstdint>

#include "loudness/meter/meter.h"

namespace tamborix {

struct Loudness {
  double integrated = 0;    // LUFS; -inf for silence
  double range = 0;         // LU
  double samplePeak = 0;    // dBFS; -inf for silence
  double truePeak = 0;      // dBTP; -inf for silence
  double momentaryMax = 0;  // LUFS; -inf before the first whole 400 ms
  double shortTermMax = 0;  // LUFS; -inf before the first whole 3 s
  int64_t nonFinite = 0;    // samples that were NaN or infinite, measured as 0 or full scale
  int64_t firstNonFiniteFrame = 0;
  int firstNonFiniteChannel = 0;  // from 1
};

// The meter's reading as delivery reads it; the first non-finite sample's
// index becomes its frame and channel (from 1) among `channels`.
inline Loudness LoudnessOf(const meter::MeterReading& m, int channels) {
  Loudness r;
  r.integrated = m.integrated;
  r.range = m.range;
  r.samplePeak = m.samplePeak;
  r.truePeak = m.truePeak;
  r.momentaryMax = m.momentaryMax;
  r.shortTermMax = m.shortTermMax;
  r.nonFinite = m.nonFinite;
  if (m.nonFinite > 0) {
    r.firstNonFiniteFrame = m.firstNonFinite / channels;
    r.firstNonFiniteChannel = static_cast<int>(m.firstNonFinite % channels) + 1;
  }
  return r;
}

class StreamMeter {
 public:
  virtual ~StreamMeter() = default;
  virtual void Add(const float* interleaved, int64_t frames) = 0;
  virtual Loudness Result() const = 0;
};

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_METER_STREAM_METER_H
