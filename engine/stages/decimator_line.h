// Clear form: engine/reference/stages/decimator.cpp.
// The decimator's line form taken apart, for the loudness analysis that
// evaluates the decimated outputs inside its band pass (the SIMD builds, a
// ring of 17): the kernel, the 16 samples before the block as the ring holds
// them, and the ring as writing the block sample by sample leaves it.
#ifndef TAMBORIX_ENGINE_STAGES_DECIMATOR_LINE_H
#define TAMBORIX_ENGINE_STAGES_DECIMATOR_LINE_H

#include "engine/engine_constants.h"  // kDecimatorKernel, kDecimatorHistory
#include "engine/engine_kernels.h"
#include "engine/engine_state.h"
#include "engine/stages/stages.h"

// Whether the channel's ring is the one the line form serves (17 slots).
bool DecimatorHasLine(const ChannelState& c);

// history[i] = the sample kDecimatorHistory - i steps older than the
// block's first, i = 0..15 (oldest first), read from the ring.
void ReadDecimatorHistory(const ChannelState& c, float* history);

// The ring and its write position as writing x[0..n) one by one leaves them.
void AdvanceDecimatorRing(ChannelState& c, const float* x, int n);

// DecimateBy8 of each channel into decimated[k], then EstimateTargetGains of
// them all (at most kMaxLoudnessInputs distinct channels), with the same
// results in every record; where the SIMD analysis takes the pass, it
// evaluates the decimated outputs itself and leaves decimated[k] unwritten
// (it is scratch to the caller).
void DecimateAndEstimateTargetGains(ChannelParams* const params[], const float* const x[],
                                    float* const decimated[], int count, float* scratch, int n,
                                    EngineKernels kernels);

#endif  // TAMBORIX_ENGINE_STAGES_DECIMATOR_LINE_H
