// The filter's identity and the English text of its name, stated once for
// the module and for the generator of its locale file (obs_locale_writer).
// The property labels are the plugin controls' names (plugin_ports.h), under
// their symbols as locale keys; the mode's entries are its scale points'
// labels, under "mode.N".
#ifndef TAMBORIX_PLUGINS_OBS_TEXTS_H
#define TAMBORIX_PLUGINS_OBS_TEXTS_H

namespace tamborix_obs {

constexpr char kFilterId[] = "tamborix_leveler";
constexpr char kFilterNameKey[] = "TamborixLeveler";
constexpr char kFilterName[] = "Tamborix leveler";
constexpr char kModeLabelKeyPrefix[] = "mode.";

}  // namespace tamborix_obs

#endif  // TAMBORIX_PLUGINS_OBS_TEXTS_H
