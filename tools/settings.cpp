/*
 * Ties each value option to its host parameter id, its accepted range and the LevelSettings field
 * it fills, so that a loop over the rows can check and store a value without naming its field.
 */
#include "tools/settings.h"

#include "DLL_TAMBORIX/tech_host_facts.h"

namespace tamborix {

const std::vector<ValueParameter>& ValueParameters() {
  // Built on the first call and kept until exit. Rows are filled by position, in the order of
  // ValueParameter's members.
  static const std::vector<ValueParameter> table = {
      {"--mode", kParamMode, 0, 2, &LevelSettings::mode, "leveling mode"},
      {"--input-gain", kParamInputGain, kLowestGainDb, 30, &LevelSettings::inputGain, "input gain"},
      {"--output-gain", kParamOutputGain, kLowestGainDb, 12, &LevelSettings::outputGain, "output gain"},
      {"--bypass-gain", kParamBypassGain, kLowestGainDb, 0, &LevelSettings::bypassGain, "bypass gain"},
      {"--front-trim", kParamFrontTrim, -60, 0, &LevelSettings::frontTrim, "front trim"},
      {"--center-trim", kParamCenterTrim, -60, 0, &LevelSettings::centerTrim, "centre trim"},
      {"--back-trim", kParamBackTrim, -60, 0, &LevelSettings::backTrim, "back trim"},
      {"--side-trim", kParamSideTrim, -60, 0, &LevelSettings::sideTrim, "side trim"},
  };
  return table;
}

}  // namespace tamborix
