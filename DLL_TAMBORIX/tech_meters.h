// Level-meter readings of a leveler tech: the gain the leveler currently
// applies to each channel group. This is not part of the host interface
// (ZALTechWrapper): it is a read-only view for code linked into the same
// binary as the tech, such as the LV2 and LADSPA plugins, which show the
// readings as meters.
//
// Thread: call it on the thread that calls Process, between two Process calls
// (or while no Process runs). Process writes the engine's per-channel records
// without synchronisation, so a reading taken concurrently with Process may
// mix two blocks. It must not overlap Init, LockedInit or the destructor
// either. It reads only; it never allocates, locks or fails.
#ifndef TAMBORIX_DLL_TECH_METERS_H
#define TAMBORIX_DLL_TECH_METERS_H

class ZALTechWrapperTamborix_Lib;

// The channel groups that carry a gain (the LFE channel passes unleveled),
// in the meters' order; engine_state.h sets it beside the engine's
// orderings. (kCenter keeps the spelling the plugins know it by.)
enum class TechMeterGroup : int {
  kFront = 0,   // front pair, host positions 0 and 1
  kCenter = 1,  // centre, host position 2
  kBack = 2,    // back pair, host positions 4 and 5
  kSide = 3,    // side pair, host positions 6 and 7
};

// The gain in dB that the tech applies to a group's signal before the group
// trim and the output gain, as of the last processed block (the engine's
// EngineGroupGain, engine/engine.h):
//  * leveling off: the bypass gain;
//  * leveling on, group held (silent, its buffer copied): 0 dB;
//  * leveling on otherwise: normalizer gain x leveling gain x the output
//    factor 4 of the leveling stage.
// Minus infinity when nothing of the group reaches the output: the side pair
// while it is switched off, a bypass gain of 0.0, or an object without an
// engine or not yet set up for a rate.
double TechGroupGainDb(const ZALTechWrapperTamborix_Lib& tech, TechMeterGroup group);

#endif  // TAMBORIX_DLL_TECH_METERS_H
