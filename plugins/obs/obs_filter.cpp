// The "Tamborix leveler" filter: OBS's callbacks over an ObsLeveler. Its
// settings are the plugin controls (plugin_ports.h) under their symbols.
#include "plugins/obs/obs_filter.h"

#include <obs-module.h>

#include <string>

#include "plugins/common/plugin_ports.h"
#include "plugins/obs/obs_channel_map.h"
#include "plugins/obs/obs_leveler.h"
#include "plugins/obs/obs_texts.h"

namespace tamborix_obs {

namespace {

using tamborix_plugins::Control;
using tamborix_plugins::ControlKind;
using tamborix_plugins::kControlCount;
using tamborix_plugins::kControls;
using tamborix_plugins::kModeLabels;

// A text of the module's locale, or its English when the locale file is
// missing.
const char* Text(const char* key, const char* english) {
  const char* text = nullptr;
  // A lookup that fails, or that succeeds with a null text, falls back to the caller's English
  // pointer, which is returned as it is and so must outlive its use.
  return obs_module_get_string(key, &text) && text != nullptr ? text : english;
}

const char* FilterName(void*) { return Text(kFilterNameKey, kFilterName); }

// Create calls this as well as OBS. It copies every control into the leveler, which only records
// the values; the audio thread passes them to the tech.
void Update(void* data, obs_data_t* settings) {
  ObsLeveler* leveler = static_cast<ObsLeveler*>(data);
  for (int c = 0; c < kControlCount; ++c) {
    const auto& info = kControls[c];
    // Toggles are stored as booleans and everything else as integers. The getter has to match the
    // type used in Defaults and Properties for the same symbol.
    const int64_t value = info.kind == ControlKind::kToggle
                              ? (obs_data_get_bool(settings, info.symbol) ? 1 : 0)
                              : obs_data_get_int(settings, info.symbol);
    leveler->SetControl(static_cast<Control>(c), static_cast<int32_t>(value));
  }
}

void* Create(obs_data_t* settings, obs_source_t*) {
  ObsLeveler* leveler = ObsLeveler::Create();
  // A new leveler holds the table's defaults, so the source's stored settings are applied here,
  // before any audio arrives.
  if (leveler != nullptr) Update(leveler, settings);
  return leveler;
}

void Destroy(void* data) { delete static_cast<ObsLeveler*>(data); }

void Defaults(obs_data_t* settings) {
  for (const auto& info : kControls) {
    if (info.kind == ControlKind::kToggle) {
      obs_data_set_default_bool(settings, info.symbol, info.defaultValue > 0.0f);
    } else {
      // The table's defaults are whole numbers, so the cast loses nothing: -3.0f becomes -3.
      obs_data_set_default_int(settings, info.symbol, static_cast<long long>(info.defaultValue));
    }
  }
}

obs_properties_t* Properties(void*) {
  obs_properties_t* props = obs_properties_create();
  for (const auto& info : kControls) {
    const char* label = Text(info.symbol, info.name);
    obs_property_t* p = nullptr;
    switch (info.kind) {
      case ControlKind::kToggle:
        p = obs_properties_add_bool(props, info.symbol, label);
        break;
      case ControlKind::kEnumeration:
        p = obs_properties_add_list(props, info.symbol, label, OBS_COMBO_TYPE_LIST,
                                    OBS_COMBO_FORMAT_INT);
        for (const auto& mode : kModeLabels) {
          // The prefix plus the mode's number, the same key the locale writer puts in the ini
          // file. The string is needed only during the lookup.
          const std::string key = kModeLabelKeyPrefix + std::to_string(mode.value);
          obs_property_list_add_int(p, Text(key.c_str(), mode.label), mode.value);
        }
        break;
      case ControlKind::kDecibels:
        p = obs_properties_add_int_slider(props, info.symbol, label, static_cast<int>(info.minimum),
                                          static_cast<int>(info.maximum), 1);
        obs_property_int_set_suffix(p, " dB");
        break;
    }
    // Each case above sets p. A new ControlKind needs its own case, or a null property would reach
    // this call.
    obs_property_set_long_description(p, info.comment);
  }
  return props;
}

// Works in place and hands the same packet on. Without audio info, or with a speaker layout that
// has no map, the audio passes unchanged.
obs_audio_data* FilterAudio(void* data, obs_audio_data* audio) {
  obs_audio_info output = {};
  // Rate and layout are read again for every packet, so a change reaches Process with the next one
  // and restarts the stream there.
  if (!obs_get_audio_info(&output)) return audio;
  const ChannelMap* map = ChannelMapOf(output.speakers);
  if (map == nullptr) return audio;
  static_cast<ObsLeveler*>(data)->Process(reinterpret_cast<float* const*>(audio->data),
                                          audio->frames, output.samples_per_sec, *map);
  return audio;
}

obs_source_info MakeInfo() {
  obs_source_info info = {};
  info.id = kFilterId;
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_AUDIO;
  info.get_name = FilterName;
  info.create = Create;
  info.destroy = Destroy;
  info.update = Update;
  info.get_defaults = Defaults;
  info.get_properties = Properties;
  info.filter_audio = FilterAudio;
  return info;
}

}  // namespace

const obs_source_info& LevelerFilterInfo() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // after registration.
  static const obs_source_info info = MakeInfo();
  return info;
}

}  // namespace tamborix_obs
