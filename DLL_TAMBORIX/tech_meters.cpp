// Level-meter readings of a leveler tech; see tech_meters.h.
#include "DLL_TAMBORIX/tech_meters.h"

#include <cmath>
#include <limits>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "engine/engine.h"

namespace {

double GainToDb(double gain) {
  // Negated so that NaN, like zero and negative gains, takes this branch instead of reaching
  // log10.
  if (!(gain > 0.0)) return -std::numeric_limits<double>::infinity();
  // Amplitude ratio to dB: 1.0 gives 0, 4.0 about 12.04.
  return 20.0 * std::log10(gain);
}

ChannelGroup EngineGroup(TechMeterGroup group) {
  switch (group) {
    case TechMeterGroup::kFront: return kGroupFront;
    case TechMeterGroup::kCenter: return kGroupCentre;
    case TechMeterGroup::kBack: return kGroupBack;
    case TechMeterGroup::kSide: return kGroupSide;
  }
  // Reached only by a value outside the four enumerators, such as a cast integer; it reads as the
  // front pair.
  return kGroupFront;
}

}  // namespace

double TechGroupGainDb(const ZALTechWrapperTamborix_Lib& tech, TechMeterGroup group) {
  const EngineHandle* engine = tech.Engine();
  // The engine pointer is tested first because the state is read through it, and the state is
  // dereferenced below.
  if (engine == nullptr || engine->state == nullptr) {
    return -std::numeric_limits<double>::infinity();
  }
  return GainToDb(EngineGroupGain(*engine->state, EngineGroup(group)));
}
