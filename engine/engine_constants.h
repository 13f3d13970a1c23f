// Constants that both the stages and their kernels compute with, named once.
// The stages' other constants are in stages/stage_constants.h; the kernels
// (engine/kernels) see only this header, never a stage's.
#ifndef TAMBORIX_ENGINE_ENGINE_CONSTANTS_H
#define TAMBORIX_ENGINE_ENGINE_CONSTANTS_H

#include "engine/engine_state.h"

// Leveling gain stage: brings its ceiling of 0.235 to 0.94 at the output.
constexpr float kOutputFactor = 4.0f;

// Decimating low-pass filter: Hann-windowed sinc, cut-off at 1/16 of the
// rate, evaluated at every eighth sample (j mod 8 = 7).
constexpr int kDecimation = 8;
constexpr int kDecimatorHistory = kDecimatorTaps - 1;  // samples before the block an output reaches
// h[t], the weight of the sample t steps older than the output's own. Not
// normalized: its gain at 0 Hz is 0.81520585.
inline constexpr float kDecimatorKernel[kDecimatorTaps] = {
    0.0f,         0.0006623129f, 0.0054936782f, 0.018154046f, 0.039788734f, 0.067769922f,
    0.096058503f, 0.11717573f,   0.125f,        0.11717573f,  0.096058503f, 0.067769922f,
    0.039788734f, 0.018154046f,  0.0054936782f, 0.0006623129f, 0.0f};

// Power law x^0.67 of the loudness stage: its range reduction and truncated
// series, evaluated in double with these single-precision constants.
namespace power_law {
constexpr float kExponent = 0.67f;

// ln(1 + u) = u + c2 u^2 + ... + c10 u^10 (0.333333 and -0.166666 are
// truncations, not 1/3 and -1/6).
inline constexpr float kLogCoeffs[9] = {-0.5f,       0.333333f,  -0.25f,      0.2f,  -0.166666f,
                                        1.0f / 7.0f, -0.125f,     1.0f / 9.0f, -0.1f};

// exp(y) = 1 + y + e2 y^2 + ... + e10 y^10 (0.166666 and 0.0416666 truncated).
inline constexpr float kExpCoeffs[9] = {0.5f,           0.166666f,         0.0416666f,
                                        1.0f / 120.0f,  1.0f / 720.0f,     1.0f / 5040.0f,
                                        1.0f / 40320.0f, 1.0f / 362880.0f, 1.0f / 3628800.0f};

// 2^(-0.67 k) for k = 0..16: undoes k doublings of the argument.
inline constexpr float kScale[17] = {1.0f,         0.62850666f,   0.39502066f,  0.24827312f,
                                     0.15604132f,  0.09807301f,   0.061639544f, 0.038740866f,
                                     0.024348892f, 0.015303442f,  0.009618316f, 0.0060451757f,
                                     0.0037994334f, 0.0023879693f, 0.0015008546f, 0.0009432972f,
                                     0.0005928686f};
constexpr int kLastScale = 16;

// 2^0.67: undoes one halving of a large argument.
constexpr float kHalvingScale = 1.5910729f;

constexpr double kReduceBelow = 0.5;  // arguments below are doubled
constexpr double kReduceAbove = 2.0;  // arguments above are halved
}  // namespace power_law

#endif  // TAMBORIX_ENGINE_ENGINE_CONSTANTS_H
