// Helpers shared by the tech tests: owning handles for tech objects, test
// signals, and feeding a whole stream through Process in calls of given
// sizes.
#ifndef TAMBORIX_TESTS_TECH_TECH_SUPPORT_H
#define TAMBORIX_TESTS_TECH_TECH_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "DLL_TAMBORIX/tamborix_tech.h"

namespace tech_test {

struct TechDeleter {
  void operator()(ZALTechWrapper* tech) const { ZALDestroyTechInstance(tech); }
};
using TechPtr = std::unique_ptr<ZALTechWrapper, TechDeleter>;

inline TechPtr NewTech() { return TechPtr(ZALCreateTechInstance()); }

inline const ZALTechWrapperTamborix_Lib& Lib(const TechPtr& tech) {
  return static_cast<const ZALTechWrapperTamborix_Lib&>(*tech);
}

inline uint32_t ReadableFloats(const SampleFifo* fifo) {
  return ReadableRegions(*fifo).total / sizeof(float);
}

// Interleaved noise on every channel with a loudness that changes every few
// thousand frames, between about -50 dB and -3 dB, so that the leveling has
// something to do.
inline std::vector<float> Noise(uint32_t frames, uint32_t channels, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::uniform_real_distribution<float> level(0.003f, 0.7f);
  std::vector<float> v(static_cast<size_t>(frames) * channels);
  float amplitude = level(random);
  for (uint32_t i = 0; i < frames; ++i) {
    if (i % 3000 == 0) amplitude = level(random);
    for (uint32_t c = 0; c < channels; ++c) v[i * channels + c] = amplitude * sample(random);
  }
  return v;
}

// An interleaved stream of silence with one sample `value` at frame `frame`,
// position `position`.
inline std::vector<float> Impulse(uint32_t frames, uint32_t channels, uint32_t frame,
                                  uint32_t position, float value) {
  std::vector<float> v(static_cast<size_t>(frames) * channels, 0.0f);
  v[static_cast<size_t>(frame) * channels + position] = value;
  return v;
}

// Feeds the whole input through Process, each call with the same frame count
// for input and output, the counts taken from `nextSize`. Every call must
// succeed. Returns the concatenated output.
inline std::vector<float> RunStream(ZALTechWrapper& tech, const std::vector<float>& input,
                                    uint32_t inChannels, uint32_t outChannels,
                                    const std::function<uint32_t()>& nextSize) {
  const size_t frames = input.size() / inChannels;
  std::vector<float> output(frames * outChannels, -7.0f);
  size_t done = 0;
  while (done < frames) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(nextSize(), frames - done));
    EXPECT_TRUE(tech.Process(input.data() + done * inChannels, n,
                             output.data() + done * outChannels))
        << "call at frame " << done << " of " << n << " frames";
    done += n;
  }
  return output;
}

inline std::function<uint32_t()> Fixed(uint32_t n) {
  return [n] { return n; };
}

// Two float streams are the same bit for bit (NaN patterns included).
inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace tech_test

#endif  // TAMBORIX_TESTS_TECH_TECH_SUPPORT_H
