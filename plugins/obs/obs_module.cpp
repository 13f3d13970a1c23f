// The OBS Studio module tamborix-obs: registers the leveler filter.
#include <obs-module.h>

#include "plugins/obs/obs_filter.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("tamborix-obs", "en-US")

MODULE_EXPORT const char* obs_module_description(void) {
  return "Tamborix leveler: real-time loudness leveling as an audio filter";
}

bool obs_module_load(void) {
  obs_register_source(&tamborix_obs::LevelerFilterInfo());
  return true;
}
