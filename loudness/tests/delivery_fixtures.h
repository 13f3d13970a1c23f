// What the delivery tests (delivery_test.cpp here, and the tool's in
// tests/tools/delivery_options_test.cpp) write their cases with.
#ifndef TAMBORIX_LOUDNESS_TESTS_DELIVERY_FIXTURES_H
#define TAMBORIX_LOUDNESS_TESTS_DELIVERY_FIXTURES_H

#include <string>
#include <vector>

#include "loudness/meter/stream_meter.h"

namespace tamborix::fixtures {

// A case's options as one line, for its failure message.
inline std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// A stream measured at `integrated` LUFS whose peaks are at `truePeak`.
inline Loudness Measured(double integrated, double truePeak) {
  Loudness l;
  l.integrated = integrated;
  l.truePeak = truePeak;
  l.samplePeak = truePeak;
  return l;
}

}  // namespace tamborix::fixtures

#endif  // TAMBORIX_LOUDNESS_TESTS_DELIVERY_FIXTURES_H
