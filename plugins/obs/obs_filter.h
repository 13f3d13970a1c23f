// The "Tamborix leveler" audio filter: its OBS source type.
#ifndef TAMBORIX_PLUGINS_OBS_FILTER_H
#define TAMBORIX_PLUGINS_OBS_FILTER_H

struct obs_source_info;

namespace tamborix_obs {

// The filter's source type, for obs_register_source.
const obs_source_info& LevelerFilterInfo();

}  // namespace tamborix_obs

#endif  // TAMBORIX_PLUGINS_OBS_FILTER_H
