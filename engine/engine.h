// Public operations of the leveling engine: defaults, parameters, per-rate
// setup and the block entry. Everything runs on the caller's thread over the
// caller's records; nothing here allocates, locks or fails except the setters,
// which return 0 when a value was stored and 1 when it was refused.
#ifndef TAMBORIX_ENGINE_ENGINE_H
#define TAMBORIX_ENGINE_ENGINE_H

#include <cstdint>

#include "engine/engine_kernels.h"
#include "engine/engine_state.h"

// Defaults.
void ResetChannelParams(ChannelParams& p);
void EngineInitDefaults(EngineState& s);
void EngineRestoreDefaults(EngineState& s);

// Parameter setters with their closed ranges.
int32_t EngineSetInputGain(EngineState& s, float gain);   // [0, 32]
int32_t EngineSetOutputGain(EngineState& s, float gain);  // [0, 4]
int32_t EngineSetBypassGain(EngineState& s, float gain);  // [0, 1]
int32_t EngineSetFrontTrim(EngineState& s, float trim);   // [0.001, 1]
int32_t EngineSetCenterTrim(EngineState& s, float trim);  // [0.001, 1]
int32_t EngineSetBackTrim(EngineState& s, float trim);    // [0.001, 1]
int32_t EngineSetSideTrim(EngineState& s, float trim);    // [0.001, 1]
int32_t EngineSetSidePair(EngineState& s, int32_t on);    // 0 or 1
int32_t EngineSetMode(EngineState& s, int32_t mode);      // 0, 1 or 2

// Copy with range checks; source and destination may be the same record.
void CopyChannelParams(const ChannelParams& source, ChannelParams& destination);
void CopyEngineParams(const EngineState& source, EngineState& destination);

// Pass-length design of one channel for a listed block length.
void DesignLengthConstants(ChannelState& c, int32_t blockLength);

// Per-rate setup: links every channel, loads the rate's tables, clears all
// running state. Parameters the host set survive it.
void SetupRate32000(EngineState& s, ChannelBank& k, ChannelMemory& m);
void SetupRate44100(EngineState& s, ChannelBank& k, ChannelMemory& m);
void SetupRate48000(EngineState& s, ChannelBank& k, ChannelMemory& m);
void SetupChannel32000(ChannelState& c, ChannelParams& p, float* area);
void SetupChannel44100(ChannelState& c, ChannelParams& p, float* area);
void SetupChannel48000(ChannelState& c, ChannelParams& p, float* area);
void ResetChannelState(ChannelParams& p);
void ResetBankHeader(EngineState& s);
int32_t EngineRestart(EngineState& s);

// One block of 256 samples for each of the eight engine channels, in engine
// channel order. The inputs are changed in place; every output sample is
// written. A per-rate setup must have run.
void EngineProcessBlock(EngineState& state, float* const in[kEngineChannels],
                        BlockWorkspace& workspace, float* const out[kEngineChannels]);
// The same block on the given kernels (engine_kernels.h), which the caller
// chose once from EngineFastestKernels or, in tests and benchmarks, forces;
// only kernels EngineKernelsAvailable allows may be passed. Every choice
// gives the same floats.
void EngineProcessBlock(EngineState& state, float* const in[kEngineChannels],
                        BlockWorkspace& workspace, float* const out[kEngineChannels],
                        EngineKernels kernels);

// The gain a group's signal gets before its trim and the output gain, as of
// the last block, for meters (read it between blocks):
//  * leveling off: the bypass gain;
//  * leveling on, the group held (silent, its block copied), or the LFE: 1.0;
//  * leveling on otherwise: normalizer gain x leveling gain x the leveling
//    stage's output factor (4, which maps its ceiling of 0.235 to 0.94).
// 0.0 when nothing of the group reaches the output: the side pair while it
// is switched off, a bypass gain of 0.0, or no per-rate setup yet.
double EngineGroupGain(const EngineState& s, ChannelGroup group);

#endif  // TAMBORIX_ENGINE_ENGINE_H
