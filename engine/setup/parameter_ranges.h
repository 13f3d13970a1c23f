// Accepted ranges of the engine's parameters: closed intervals of 32-bit
// float bounds. A value outside, or a NaN, is refused.
#ifndef TAMBORIX_ENGINE_SETUP_PARAMETER_RANGES_H
#define TAMBORIX_ENGINE_SETUP_PARAMETER_RANGES_H

#include <cstdint>

struct FloatRange {
  float low;
  float high;
  bool Accepts(float v) const { return v >= low && v <= high; }
};

struct IntRange {
  int32_t low;
  int32_t high;
  bool Accepts(int32_t v) const { return v >= low && v <= high; }
};

constexpr FloatRange kInputGainRange = {0.0f, 32.0f};
constexpr FloatRange kOutputGainRange = {0.0f, 4.0f};
constexpr FloatRange kBypassGainRange = {0.0f, 1.0f};
constexpr FloatRange kTrimRange = {0.001f, 1.0f};
constexpr FloatRange kRateScaleRange = {0.0f, 1.0f};
constexpr FloatRange kMaxGainRange = {0.25f, 256.0f};
constexpr FloatRange kRampScaleRange = {0.0001f, 1.0f};
constexpr IntRange kSwitchRange = {0, 1};
constexpr IntRange kModeRange = {0, 2};
constexpr IntRange kBlockLengthRange = {160, 1008};

#endif  // TAMBORIX_ENGINE_SETUP_PARAMETER_RANGES_H
