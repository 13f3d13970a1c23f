// The LADSPA entry point of the leveler plugins: the same three plugins and
// ports as the LV2 bundle, described by LADSPA's descriptor structures.
//
// LADSPA's hints cannot state every default: a default is one of the bounds,
// one of three fixed points between them, or 0, 1, 100 or 440. Each control
// gets the hint nearest to the plugin's default; for the front, back and side
// trims (tech default -3 dB within -60 to 0 dB) that is 0 dB, so hosts that
// take LADSPA defaults start those trims 3 dB higher than the tech would.
#include <ladspa.h>

#include <cmath>
#include <string>

#include "plugins/common/leveler_instance.h"
#include "plugins/common/plugin_ports.h"

namespace {

using namespace tamborix_plugins;

constexpr int kMaxPorts = 2 * kMaxChannels + kControlCount + 1 + kMeterCount;

// The default hint whose value lies nearest to a control's default within
// its bounds (the first of equally near ones).
LADSPA_PortRangeHintDescriptor NearestDefaultHint(float lower, float upper, float value) {
  struct Candidate {
    LADSPA_PortRangeHintDescriptor hint;
    float value;
  };
  const Candidate candidates[] = {
      {LADSPA_HINT_DEFAULT_0, 0.0f},
      {LADSPA_HINT_DEFAULT_1, 1.0f},
      {LADSPA_HINT_DEFAULT_MINIMUM, lower},
      {LADSPA_HINT_DEFAULT_MAXIMUM, upper},
      {LADSPA_HINT_DEFAULT_LOW, 0.75f * lower + 0.25f * upper},
      {LADSPA_HINT_DEFAULT_MIDDLE, 0.5f * lower + 0.5f * upper},
      {LADSPA_HINT_DEFAULT_HIGH, 0.25f * lower + 0.75f * upper},
      {LADSPA_HINT_DEFAULT_100, 100.0f},
      {LADSPA_HINT_DEFAULT_440, 440.0f},
  };
  LADSPA_PortRangeHintDescriptor best = LADSPA_HINT_DEFAULT_MINIMUM;
  float bestDistance = INFINITY;
  for (const Candidate& c : candidates) {
    if (c.value < lower || c.value > upper) continue;
    const float distance = std::fabs(c.value - value);
    if (distance < bestDistance) {
      best = c.hint;
      bestDistance = distance;
    }
  }
  return best;
}

// One plugin's descriptor and the arrays it points to.
struct PluginDescription {
  LADSPA_Descriptor descriptor{};
  std::string label;
  std::string portNameText[kMaxPorts];
  const char* portNames[kMaxPorts] = {};
  LADSPA_PortDescriptor portDescriptors[kMaxPorts] = {};
  LADSPA_PortRangeHint portHints[kMaxPorts] = {};
};

template <int L>
LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long sampleRate) {
  return LevelerInstance::Create(kLayouts[L], static_cast<double>(sampleRate));
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
  static_cast<LevelerInstance*>(handle)->ConnectPort(static_cast<uint32_t>(port), data);
}

void Activate(LADSPA_Handle handle) { static_cast<LevelerInstance*>(handle)->Activate(); }

void Run(LADSPA_Handle handle, unsigned long sampleCount) {
  // A host buffer above 2^32 frames is processed in several runs.
  LevelerInstance* instance = static_cast<LevelerInstance*>(handle);
  do {
    const unsigned long frames = sampleCount > 0xFFFFFFFFul ? 0xFFFFFFFFul : sampleCount;
    instance->Run(static_cast<uint32_t>(frames));
    sampleCount -= frames;
  } while (sampleCount > 0);
}

void Cleanup(LADSPA_Handle handle) { delete static_cast<LevelerInstance*>(handle); }

using InstantiateFunction = LADSPA_Handle (*)(const LADSPA_Descriptor*, unsigned long);
constexpr InstantiateFunction kInstantiate[kLayoutCount] = {Instantiate<0>, Instantiate<1>,
                                                            Instantiate<2>};

void Describe(PluginDescription& d, int layoutIndex) {
  const Layout& layout = kLayouts[layoutIndex];
  const int ports = PortCount(layout);
  for (int i = 0; i < ports; ++i) {
    const Port port = PortAt(layout, i);
    std::string& name = d.portNameText[i];
    LADSPA_PortRangeHint& hint = d.portHints[i];
    switch (port.role) {
      case PortRole::kAudioIn:
      case PortRole::kAudioOut: {
        const bool in = port.role == PortRole::kAudioIn;
        const char* speaker = layout.channels == 2 ? (port.index == 0 ? "Left" : "Right")
                                                   : kSpeakers[port.index].name;
        name = std::string(speaker) + (in ? " in" : " out");
        d.portDescriptors[i] = LADSPA_PORT_AUDIO | (in ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT);
        break;
      }
      case PortRole::kControl: {
        const ControlInfo& info = kControls[port.index];
        d.portDescriptors[i] = LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT;
        if (info.kind == ControlKind::kToggle) {
          name = info.name;
          hint.HintDescriptor = LADSPA_HINT_TOGGLED | (info.defaultValue > 0.0f
                                                           ? LADSPA_HINT_DEFAULT_1
                                                           : LADSPA_HINT_DEFAULT_0);
        } else {
          name = info.name;
          if (info.kind == ControlKind::kEnumeration) {
            name += " (0 gentle, 1 normal, 2 strong)";
          } else {
            name += " (dB)";
          }
          hint.HintDescriptor = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE |
                                LADSPA_HINT_INTEGER |
                                NearestDefaultHint(info.minimum, info.maximum, info.defaultValue);
          hint.LowerBound = info.minimum;
          hint.UpperBound = info.maximum;
        }
        break;
      }
      case PortRole::kLatency:
        // The name Ardour, ffmpeg and sox look for.
        name = "latency";
        d.portDescriptors[i] = LADSPA_PORT_CONTROL | LADSPA_PORT_OUTPUT;
        // Output ports carry a default too: sox takes every control port
        // other than a compensated "latency" one as an argument and refuses
        // one that has neither an argument nor a default. The default is the
        // latency of the default state, leveling on.
        hint.HintDescriptor = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE |
                              LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_MAXIMUM;
        hint.LowerBound = 0.0f;
        hint.UpperBound = static_cast<float>(kLatencyLeveled);
        break;
      case PortRole::kMeter:
        name = std::string(kMeters[port.index].name) + " (dB)";
        d.portDescriptors[i] = LADSPA_PORT_CONTROL | LADSPA_PORT_OUTPUT;
        hint.HintDescriptor = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE |
                              LADSPA_HINT_DEFAULT_0;
        hint.LowerBound = kMeterMinimumDb;
        hint.UpperBound = kMeterMaximumDb;
        break;
    }
    d.portNames[i] = name.c_str();
  }

  d.label = std::string("tamborix_") + layout.key;
  LADSPA_Descriptor& desc = d.descriptor;
  desc.UniqueID = layout.ladspaId;
  desc.Label = d.label.c_str();
  desc.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
  desc.Name = layout.name;
  desc.Maker = "Tamborix";
  desc.Copyright = "Tamborix";
  desc.PortCount = static_cast<unsigned long>(ports);
  desc.PortDescriptors = d.portDescriptors;
  desc.PortNames = d.portNames;
  desc.PortRangeHints = d.portHints;
  desc.instantiate = kInstantiate[layoutIndex];
  desc.connect_port = ConnectPort;
  desc.activate = Activate;
  desc.run = Run;
  desc.run_adding = nullptr;
  desc.set_run_adding_gain = nullptr;
  desc.deactivate = nullptr;
  desc.cleanup = Cleanup;
}

// All three descriptions, built when the library is loaded.
struct Descriptions {
  PluginDescription plugin[kLayoutCount];
  Descriptions() {
    for (int i = 0; i < kLayoutCount; ++i) Describe(plugin[i], i);
  }
};
const Descriptions kDescriptions;

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(
    unsigned long index) {
  return index < static_cast<unsigned long>(kLayoutCount) ? &kDescriptions.plugin[index].descriptor
                                                           : nullptr;
}
