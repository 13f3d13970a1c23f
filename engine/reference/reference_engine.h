// The engine's block path in its straightforward form, kept as the test
// oracle of the product's fast paths: the stages and the block control as
// they read before any of them was optimized, renamed into namespace oracle
// so that both engines link into one test binary. They share the product's
// records, setup and parameter operations, which they do not change.
//
// Never edit these copies to follow the product: they define what the
// product's output must be, float for float.
#ifndef TAMBORIX_ENGINE_REFERENCE_REFERENCE_ENGINE_H
#define TAMBORIX_ENGINE_REFERENCE_REFERENCE_ENGINE_H

#include "engine/engine_state.h"
#include "engine/reference/control/control.h"
#include "engine/reference/stages/stages.h"

namespace oracle {

// The straightforward block entry; same contract as ::EngineProcessBlock.
void EngineProcessBlock(EngineState& state, float* const in[kEngineChannels],
                        BlockWorkspace& workspace, float* const out[kEngineChannels]);

}  // namespace oracle

#endif  // TAMBORIX_ENGINE_REFERENCE_REFERENCE_ENGINE_H
