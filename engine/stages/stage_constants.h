// Constants of the signal-processing stages and of the leveling algorithm,
// named once. Every threshold a sample or gain is compared with is a 32-bit
// float, so cases stated "at exactly 0.15" hold for 0.15f.
#ifndef TAMBORIX_ENGINE_STAGES_STAGE_CONSTANTS_H
#define TAMBORIX_ENGINE_STAGES_STAGE_CONSTANTS_H

#include "engine/engine_constants.h"  // the ones the kernels compute with too

// Normalizer (first gain stage).
constexpr float kNormalizerCeiling = 1.0f;          // full scale
constexpr float kNormalizerRecoveryRate = 0.0004f;  // per sample after a block ending on a hit
constexpr float kSilentNormalizerGain = 6.0f;       // restart gain after a silent frame

// Normalizer control by the smoothed group peak.
constexpr float kPeakSmoothing = 0.5f;         // x = 0.5 previous + 0.5 current
constexpr float kLoudPeak = 0.15f;             // above: target 1.0 (-16.5 dB)
constexpr float kQuietPeakFloor = 0.03125f;    // peaks up to it get the full 32x (-30.1 dB)
constexpr float kSilentPeak = 0.0015f;         // up to it: target 1.0 (-56.5 dB)
constexpr float kActivityThreshold = 0.575f;   // activity above it: fixed rate, target 1.0
constexpr float kFixedNormalizerRate = 2.5e-6f;
constexpr float kModeNormalizerRate[3] = {5e-6f, 1e-5f, 1.5e-5f};  // times rateScale
constexpr float kFrontMaxGain[3] = {2.0f, 4.0f, 8.0f};             // front pair by mode
constexpr float kMaxGainLow = 0.25f;           // accepted range of maxGain
constexpr float kMaxGainHigh = 256.0f;

// Activity gate of a delayed frame (also the loudness stage's gateThreshold).
constexpr float kActivityGate = 0.0001f;

// Loudness analysis.
constexpr float kPeakRelativeGate = 0.00025f;  // -72 dB below the block peak
constexpr float kRangeBound0 = 0.9f;           // -0.9 dB: loudest range from here
constexpr float kRangeBound1 = 0.316227f;      // -10 dB
constexpr float kRangeBound2 = 0.1f;           // -20 dB
constexpr float kRangeBound3 = 0.0316227f;     // -30 dB
constexpr float kForcedTarget = 0.75f;         // target while the waveform is active
constexpr float kFlushBound = 1e-15f;          // band state words below it become 0
constexpr float kDefaultLoudnessFloor = 0.05f;

// Leveling gain stage.
constexpr float kLevelCeiling = 0.235f;        // envelope x gain limit
constexpr int kLongestSmoothingRamp = 150;     // samples
// Per-sample approach coefficient of the leveling gain by mode (rows) and
// rate (32000, 44100, 48000 Hz): the same rate per second within 0.1 %.
constexpr float kLevelRate[3][3] = {
    {1.0510511e-06f, 7.6190474e-07f, 7e-07f},
    {1.6516517e-06f, 1.1972789e-06f, 1.1e-06f},
    {2.2522522e-06f, 1.632653e-06f, 1.5e-06f},
};

#endif  // TAMBORIX_ENGINE_STAGES_STAGE_CONSTANTS_H
