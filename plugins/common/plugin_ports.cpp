// The port tables of the three leveler plugins; see plugin_ports.h.
#include "plugins/common/plugin_ports.h"

namespace tamborix_plugins {

const char kUriPrefix[] = "urn:tamborix:leveler#";

// The tech's host frame order: front pair, centre, LFE, back pair, side pair.
const Speaker kSpeakers[kMaxChannels] = {
    {"fl", "Front left", "left"},
    {"fr", "Front right", "right"},
    {"c", "Centre", "center"},
    {"lfe", "LFE", "lowFrequencyEffects"},
    {"bl", "Back left", "rearLeft"},
    {"br", "Back right", "rearRight"},
    {"sl", "Side left", "sideLeft"},
    {"sr", "Side right", "sideRight"},
};

// Ranges lie within what the tech accepts (whole decibels: input gain up to
// +30, output gain up to +12, bypass gain up to 0, trims -60 to 0); the lower
// gain bounds are where the controls stop being useful, not a limit of the
// tech. Defaults are the tech's, with one exception: the side pair, which
// only the 7.1 plugin has, is on, since a host hands that plugin eight
// channels and would otherwise get the last two back silent.
const ControlInfo kControls[kControlCount] = {
    {"leveling", "Leveling", "On: the signal is leveled. Off: the signal passes with the bypass gain only.",
     kParamLeveling, ControlKind::kToggle, 0.0f, 1.0f, 1.0f, 1.0f},
    {"mode", "Mode", "How fast and how far the leveling may raise the level.",
     kParamMode, ControlKind::kEnumeration, 0.0f, 2.0f, 1.0f, 1.0f},
    {"input_gain", "Input gain", "Gain in front of the leveling, in whole dB.",
     kParamInputGain, ControlKind::kDecibels, -60.0f, 30.0f, 0.0f, 0.0f},
    {"output_gain", "Output gain", "Gain behind the leveling and the trims, in whole dB.",
     kParamOutputGain, ControlKind::kDecibels, -60.0f, 12.0f, 0.0f, 0.0f},
    {"bypass_gain", "Bypass gain", "Gain of the whole signal while leveling is off, in whole dB.",
     kParamBypassGain, ControlKind::kDecibels, -60.0f, 0.0f, 0.0f, 0.0f},
    {"front_trim", "Front trim", "Output trim of the front pair, in whole dB.",
     kParamFrontTrim, ControlKind::kDecibels, -60.0f, 0.0f, -3.0f, -3.0f},
    {"center_trim", "Centre trim", "Output trim of the centre channel, in whole dB (no effect without a centre channel).",
     kParamCenterTrim, ControlKind::kDecibels, -60.0f, 0.0f, 0.0f, 0.0f},
    {"back_trim", "Back trim", "Output trim of the back pair, in whole dB (no effect without back channels).",
     kParamBackTrim, ControlKind::kDecibels, -60.0f, 0.0f, -3.0f, -3.0f},
    {"side_trim", "Side trim", "Output trim of the side pair, in whole dB (no effect while the side pair is off).",
     kParamSideTrim, ControlKind::kDecibels, -60.0f, 0.0f, -3.0f, -3.0f},
    {"side_pair", "Side pair", "On: the side pair is leveled and output. Off: the side outputs are silent.",
     kParamSidePair, ControlKind::kToggle, 0.0f, 1.0f, 1.0f, 0.0f},
};

const ModeLabel kModeLabels[3] = {
    {0, "Gentle: slowest, front gain up to x2 (+6 dB)"},
    {1, "Normal: front gain up to x4 (+12 dB)"},
    {2, "Strong: fastest, front gain up to x8 (+18 dB)"},
};

const MeterInfo kMeters[kMeterCount] = {
    {"meter_front", "Front gain"},
    {"meter_center", "Centre gain"},
    {"meter_back", "Back gain"},
    {"meter_side", "Side gain"},
};

// LADSPA ids: not registered with the central LADSPA id registry; chosen in a
// block of the 24-bit range that no plugin known to us uses.
const Layout kLayouts[kLayoutCount] = {
    {"stereo", "Tamborix leveler (stereo)", "StereoGroup", 0x54A801, 2, kControlSidePair, 1},
    {"surround51", "Tamborix leveler (5.1)", "FivePointOneGroup", 0x54A802, 6, kControlSidePair, 3},
    {"surround71", "Tamborix leveler (7.1)", "SevenPointOneGroup", 0x54A803, 8, kControlCount, 4},
};

int PortCount(const Layout& layout) {
  return 2 * layout.channels + layout.controls + 1 + layout.meters;
}

Port PortAt(const Layout& layout, int portIndex) {
  int i = portIndex;
  if (i < layout.channels) return {PortRole::kAudioIn, i};
  i -= layout.channels;
  if (i < layout.channels) return {PortRole::kAudioOut, i};
  i -= layout.channels;
  if (i < layout.controls) return {PortRole::kControl, i};
  i -= layout.controls;
  if (i == 0) return {PortRole::kLatency, 0};
  return {PortRole::kMeter, i - 1};
}

}  // namespace tamborix_plugins
