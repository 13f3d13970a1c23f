// The ports of the Tamborix leveler plugins, shared by the LV2 and the LADSPA
// adapters and by the generator of the LV2 bundle's Turtle description, so
// that the three can never disagree on an index, a range or a default.
//
// Every plugin has, in this order: its audio inputs, its audio outputs (one
// per speaker position, in the tech's host frame order), the control inputs
// of the host parameters, the latency output and the meter outputs.
#ifndef TAMBORIX_PLUGINS_PLUGIN_PORTS_H
#define TAMBORIX_PLUGINS_PLUGIN_PORTS_H

#include <cstdint>

#include "DLL_TAMBORIX/tech_host_facts.h"

namespace tamborix_plugins {

// The tech's stream delays (DLL_TAMBORIX/tech_host_facts.h): frames of
// staging, and the latency while leveling is on and while it is off.
constexpr uint32_t kStagingFrames = kTechStagingFrames;
constexpr uint32_t kLatencyLeveled = TechStreamDelay(true);
constexpr uint32_t kLatencyBypassed = TechStreamDelay(false);

constexpr int kMaxChannels = 8;

// One speaker position of the tech's host frame (0 to 7).
struct Speaker {
  const char* symbol;       // suffix of the port symbols: in_<symbol>, out_<symbol>
  const char* name;         // human-readable name
  const char* designation;  // LV2 port-groups channel designation (pg: prefix)
};
extern const Speaker kSpeakers[kMaxChannels];

// The host parameters as plugin controls.
enum Control : int {
  kControlLeveling = 0,
  kControlMode,
  kControlInputGain,
  kControlOutputGain,
  kControlBypassGain,
  kControlFrontTrim,
  kControlCenterTrim,
  kControlBackTrim,
  kControlSideTrim,
  kControlSidePair,
  kControlCount
};

enum class ControlKind { kToggle, kEnumeration, kDecibels };

struct ControlInfo {
  const char* symbol;
  const char* name;
  const char* comment;
  uint32_t parameterId;  // the tech's host parameter id
  ControlKind kind;
  float minimum;
  float maximum;
  float defaultValue;    // the plugins' default: the tech's, except for the side pair
  float techDefault;     // the value the tech starts with
};
extern const ControlInfo kControls[kControlCount];

// Scale points of the leveling mode.
struct ModeLabel {
  int value;
  const char* label;
};
extern const ModeLabel kModeLabels[3];

// The groups with a meter.
enum Meter : int { kMeterFront = 0, kMeterCenter, kMeterBack, kMeterSide, kMeterCount };

struct MeterInfo {
  const char* symbol;
  const char* name;
};
extern const MeterInfo kMeters[kMeterCount];
constexpr float kMeterMinimumDb = -90.0f;  // readings below (and silence) show as this
constexpr float kMeterMaximumDb = 72.0f;   // above every gain the tech can apply

// What a plugin's port stands for.
enum class PortRole { kAudioIn, kAudioOut, kControl, kLatency, kMeter };

struct Port {
  PortRole role;
  int index;  // channel, Control or Meter index; unused for the latency port
};

// One of the three plugins.
struct Layout {
  const char* key;           // fragment of the LV2 URI and suffix of the LADSPA label
  const char* name;          // plugin name
  const char* lv2Group;      // LV2 port-groups group class (pg: prefix)
  unsigned long ladspaId;    // LADSPA unique id
  int channels;              // audio inputs = audio outputs = the tech's channel count
  int controls;              // the first this many Control entries exist
  int meters;                // number of meters: front, centre, back, side in this order
};

enum LayoutIndex : int { kLayoutStereo = 0, kLayout51, kLayout71, kLayoutCount };
extern const Layout kLayouts[kLayoutCount];

// URI prefix of the LV2 plugins; a plugin's URI is the prefix plus its key.
extern const char kUriPrefix[];

// Ports of a layout in index order.
int PortCount(const Layout& layout);
Port PortAt(const Layout& layout, int portIndex);

}  // namespace tamborix_plugins

#endif  // TAMBORIX_PLUGINS_PLUGIN_PORTS_H
