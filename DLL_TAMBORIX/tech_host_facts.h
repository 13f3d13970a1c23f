// What a host of the leveler tech knows beyond the interface of
// tech_wrapper.h, stated once: the host parameter ids, the stream's delays
// and the rule that picks the rate whose tables a stream runs on. No engine
// header is involved; the tech ties every value here to the engine's own
// constants (static_asserts in tamborix_tech.cpp).
#ifndef TAMBORIX_DLL_TECH_HOST_FACTS_H
#define TAMBORIX_DLL_TECH_HOST_FACTS_H

#include <cstdint>

// Host parameter ids (SetParameter, GetParameter). Ids 4, 5 and 12 on are
// refused.
enum TamborixParameter : uint32_t {
  kParamLeveling = 0,     // 0 = off, anything else = on
  kParamInputGain = 1,    // dB, up to +30
  kParamOutputGain = 2,   // dB, up to +12
  kParamBypassGain = 3,   // dB, up to 0
  kParamMode = 6,         // 0, 2, anything else = 1
  kParamFrontTrim = 7,    // dB, -60 to 0
  kParamCenterTrim = 8,   // dB, -60 to 0
  kParamBackTrim = 9,     // dB, -60 to 0
  kParamSideTrim = 10,    // dB, -60 to 0
  kParamSidePair = 11,    // 0 = off, anything else = on
};

// The stream leaves the tech one block of staging late, plus the look-ahead
// of its two gain stages while leveling is on, of one while it is off.
constexpr uint32_t kTechStagingFrames = 256;
constexpr uint32_t kTechLevelingLookAhead = 28;
constexpr uint32_t kTechBypassLookAhead = 14;
constexpr uint32_t TechStreamDelay(bool leveling) {
  return kTechStagingFrames + (leveling ? kTechLevelingLookAhead : kTechBypassLookAhead);
}

// The rate whose tables the tech runs a stream of a host rate on: the
// nearest of 32000, 44100 and 48000 Hz, with the cut-offs at 38050 and
// 46050 Hz (so 40000 Hz runs on the 44100 tables).
constexpr uint32_t TechTableRate(uint32_t rate) {
  return rate < 38050u ? 32000u : rate < 46050u ? 44100u : 48000u;
}

#endif  // TAMBORIX_DLL_TECH_HOST_FACTS_H
