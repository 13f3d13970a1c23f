// Level-meter readings of a leveler tech; see tech_meters.h.
#include "DLL_TAMBORIX/tech_meters.h"

#include <cmath>
#include <limits>

#include "DLL_TAMBORIX/tamborix_tech.h"
#include "engine/engine_state.h"

namespace {

// Output factor of the leveling gain stage: its ceiling of 0.235 maps to 0.94.
constexpr double kLevelerOutputFactor = 4.0;

double GainToDb(double gain) {
  if (!(gain > 0.0)) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(gain);
}

// The engine channel whose record carries the group's gains and flags.
int GroupChannel(TechMeterGroup group) {
  switch (group) {
    case TechMeterGroup::kFront: return kE0;
    case TechMeterGroup::kCenter: return kE4;
    case TechMeterGroup::kBack: return kE2;
    case TechMeterGroup::kSide: return kE6;
  }
  return kE0;
}

}  // namespace

double TechGroupGainDb(const ZALTechWrapperTamborix_Lib& tech, TechMeterGroup group) {
  const double silent = -std::numeric_limits<double>::infinity();
  const EngineHandle* engine = tech.Engine();
  if (engine == nullptr || engine->state == nullptr) return silent;
  const EngineState& state = *engine->state;

  if (group == TechMeterGroup::kSide && Params(state, kE6).sidePairOn == 0) return silent;
  if (state.enabled == 0) return GainToDb(static_cast<float>(state.bypassGain));

  const ChannelState* channel = Params(state, GroupChannel(group)).state;
  if (channel == nullptr) return silent;
  if (channel->holdFlag != 0) return 0.0;
  return GainToDb(static_cast<double>(channel->normalizerGain) *
                  static_cast<double>(channel->levelGain) * kLevelerOutputFactor);
}
