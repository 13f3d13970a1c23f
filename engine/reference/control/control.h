// Block control: the leveling algorithm over the channel groups and the
// activity measures it decides on.
#ifndef TAMBORIX_ENGINE_REFERENCE_CONTROL_CONTROL_H
#define TAMBORIX_ENGINE_REFERENCE_CONTROL_CONTROL_H

#include <cstdint>

#include "engine/engine_state.h"

namespace oracle {

// Activity of one frame (n = e0's passLength samples): turns, upward zero
// crossings and the weighted sign term against its reversed, negated copy.
void MeasureChannelActivity(EngineState& s, const float* x);
// Activity of a pair's frames; the sign term between the two channels.
void MeasurePairActivity(EngineState& s, const float* a, const float* b, float levelA,
                         float levelB);

// Writes maxGain of e0 and e1 if the value lies in [0.25, 256]; 0 = stored.
int32_t SetFrontMaxGain(EngineState& s, float value);

// The switches a block reads from the host's parameters, taken once at the
// block start so that a change from the parameter thread cannot reach one
// half of a block and not the other.
struct BlockSwitches {
  bool sidePairOn;  // e6's sidePairOn
  int32_t mode;     // e0's mode
};
BlockSwitches ReadBlockSwitches(const EngineState& s);

// The leveling algorithm for one block: delays the processed inputs by 14 in
// place and writes all eight outputs.
void LevelBlock(EngineState& s, float* const in[kEngineChannels],
                float* const out[kEngineChannels], BlockWorkspace& w,
                const BlockSwitches& switches);

}  // namespace oracle

#endif  // TAMBORIX_ENGINE_REFERENCE_CONTROL_CONTROL_H
