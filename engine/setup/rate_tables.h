// Constant per-rate tables of the loudness analysis. Nothing is computed from
// the sample rate at run time: a rate is one of these table sets.
#ifndef TAMBORIX_ENGINE_SETUP_RATE_TABLES_H
#define TAMBORIX_ENGINE_SETUP_RATE_TABLES_H

#include "engine/engine_state.h"

// Band filter triples (c0, c1, c2) of H(z) = c0 (1 - z^-2) / (1 - c1 z^-1 - c2 z^-2).
// 32000 Hz uses the 48000 Hz triples.
extern const float kBandCoeffs48000[kBandCount][3];
extern const float kBandCoeffs44100[kBandCount][3];

// Band weights by level range (range 0 the loudest) and band.
extern const float kBandWeights48000[kLevelRanges][kBandCount];
extern const float kBandWeights44100[kLevelRanges][kBandCount];
extern const float kBandWeights32000[kLevelRanges][kBandCount];

// Reference level of each level range (range 0 the loudest).
extern const float kReferenceLevels48000[kLevelRanges];
extern const float kReferenceLevels44100[kLevelRanges];
extern const float kReferenceLevels32000[kLevelRanges];

// Everything one rate fixes in a channel.
struct RateTables {
  const float (*bandCoeffs)[3];
  const float (*bandWeights)[kBandCount];
  const float* referenceLevels;
  int32_t samplesPerMs;
  int32_t fullRateBands;
};

extern const RateTables kRate32000;
extern const RateTables kRate44100;
extern const RateTables kRate48000;

#endif  // TAMBORIX_ENGINE_SETUP_RATE_TABLES_H
