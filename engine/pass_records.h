// Records a stage hands to its kernels (engine/kernels) and that both
// therefore see: they live at the engine's level, beside the records of
// engine_state.h, so that no kernel includes a stage's header.
#ifndef TAMBORIX_ENGINE_PASS_RECORDS_H
#define TAMBORIX_ENGINE_PASS_RECORDS_H

#include "engine/engine_state.h"

// One channel of the loudness analyses that run in one pass (at most
// kMaxLoudnessInputs distinct channels).
constexpr int kMaxLoudnessInputs = 4;
struct LoudnessInput {
  ChannelParams* params;   // the analysed channel
  const float* x;          // its delayed block, n floats
  const float* decimated;  // its decimated block as DecimateBy8 left it (positions 7, 15, ...)
};

#endif  // TAMBORIX_ENGINE_PASS_RECORDS_H
