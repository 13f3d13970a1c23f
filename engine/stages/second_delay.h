// The second stage's measuring pass (CloseSecondDelays, stages.h) on the
// kernels the caller chose (engine_kernels.h): the same floats on each.
#ifndef TAMBORIX_ENGINE_STAGES_SECOND_DELAY_H
#define TAMBORIX_ENGINE_STAGES_SECOND_DELAY_H

#include "engine/engine_kernels.h"
#include "engine/stages/stages.h"

void CloseSecondDelaysOn(EngineKernels kernels, const SecondDelayInput* inputs, int count,
                         int n);

#endif  // TAMBORIX_ENGINE_STAGES_SECOND_DELAY_H
