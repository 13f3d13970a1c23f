// The activity measures (MeasureChannelActivity, MeasurePairActivity in
// control.h) on the kernels the caller chose (engine_kernels.h): the same
// measures on each.
#ifndef TAMBORIX_ENGINE_CONTROL_ACTIVITY_H
#define TAMBORIX_ENGINE_CONTROL_ACTIVITY_H

#include "engine/engine_kernels.h"
#include "engine/engine_state.h"

void MeasureChannelActivityOn(EngineKernels kernels, EngineState& s, const float* x);
void MeasurePairActivityOn(EngineKernels kernels, EngineState& s, const float* a, const float* b,
                           float levelA, float levelB);

#endif  // TAMBORIX_ENGINE_CONTROL_ACTIVITY_H
