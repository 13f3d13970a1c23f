// The VLC 3 audio filter "tamborix": the leveler tech inside VLC's audio
// filter chain (--audio-filter tamborix), on 32-bit floats at the stream's
// rate and in its channel layout. The module's options are the tech's host
// parameters; VLC reads them when the filter opens, so a change applies from
// the next stream (or the next restart of the audio output) on.
//
// VLC calls Process, Flush and Drain from its decoder thread under the audio
// output's lock, never at the same time.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <vector>

#include <vlc_common.h>
#include <vlc_aout.h>
#include <vlc_filter.h>
#include <vlc_plugin.h>

#include "plugins/common/plugin_ports.h"
#include "plugins/vlc/stream_leveler.h"
#include "plugins/vlc/vlc_channels.h"

using tamborix_plugins::kControls;
using tamborix_plugins::kModeLabels;
using tamborix_vlc::ChannelPlan;
using tamborix_vlc::Setting;
using tamborix_vlc::StreamLeveler;

struct filter_sys_t {
  StreamLeveler* leveler;
  uint32_t rate;
  vlc_tick_t nextPts;  // where the last block ended, for the drained tail
};

namespace {

vlc_tick_t Duration(uint32_t frames, uint32_t rate) {
  return static_cast<vlc_tick_t>(frames) * CLOCK_FREQ / rate;
}

// The module's options: one per host parameter the plugins show, named
// "tamborix-" and the plugins' symbol. The side pair follows the stream's
// layout (on when it has side speakers), as in the file tool.
struct Option {
  const char* name;  // VLC keeps the pointer: a literal
  tamborix_plugins::Control control;
};
constexpr Option kOptions[] = {
    {"tamborix-leveling", tamborix_plugins::kControlLeveling},
    {"tamborix-mode", tamborix_plugins::kControlMode},
    {"tamborix-input-gain", tamborix_plugins::kControlInputGain},
    {"tamborix-output-gain", tamborix_plugins::kControlOutputGain},
    {"tamborix-bypass-gain", tamborix_plugins::kControlBypassGain},
    {"tamborix-front-trim", tamborix_plugins::kControlFrontTrim},
    {"tamborix-center-trim", tamborix_plugins::kControlCenterTrim},
    {"tamborix-back-trim", tamborix_plugins::kControlBackTrim},
    {"tamborix-side-trim", tamborix_plugins::kControlSideTrim},
};

const int kModeValues[] = {kModeLabels[0].value, kModeLabels[1].value, kModeLabels[2].value};
const char* const kModeTexts[] = {kModeLabels[0].label, kModeLabels[1].label, kModeLabels[2].label};

std::vector<Setting> ReadSettings(filter_t* filter) {
  std::vector<Setting> settings;
  for (const Option& o : kOptions) {
    const tamborix_plugins::ControlInfo& info = kControls[o.control];
    int64_t value = info.kind == tamborix_plugins::ControlKind::kToggle
                        ? (var_InheritBool(filter, o.name) ? 1 : 0)
                        : var_InheritInteger(filter, o.name);
    // The preferences hold values in range; the command line may not.
    const int64_t used = std::clamp(value, static_cast<int64_t>(info.minimum), static_cast<int64_t>(info.maximum));
    if (used != value) {
      msg_Warn(filter, "--%s %" PRId64 " is outside %" PRId64 " to %" PRId64 ": using %" PRId64, o.name, value,
               static_cast<int64_t>(info.minimum), static_cast<int64_t>(info.maximum), used);
    }
    settings.push_back({info.parameterId, static_cast<int32_t>(used)});
  }
  return settings;
}

block_t* Process(filter_t* filter, block_t* block) {
  filter_sys_t* sys = filter->p_sys;
  sys->leveler->Process(reinterpret_cast<float*>(block->p_buffer), block->i_nb_samples);
  if (block->i_pts != VLC_TICK_INVALID) {
    sys->nextPts = block->i_pts + Duration(block->i_nb_samples, sys->rate);
  }
  return block;
}

void Flush(filter_t* filter) {
  filter_sys_t* sys = filter->p_sys;
  if (!sys->leveler->Reset()) msg_Err(filter, "the leveler could not be started afresh");
  sys->nextPts = VLC_TICK_INVALID;
}

// End of stream: the audio still inside the tech, played out with silence
// behind it, so that the stream's last 5.9 ms are heard.
block_t* Drain(filter_t* filter) {
  filter_sys_t* sys = filter->p_sys;
  const uint32_t frames = sys->leveler->PendingFrames();
  block_t* block = block_Alloc(static_cast<size_t>(frames) * filter->fmt_in.audio.i_bytes_per_frame);
  if (block == nullptr) return nullptr;
  sys->leveler->Drain(reinterpret_cast<float*>(block->p_buffer));
  block->i_nb_samples = frames;
  block->i_pts = block->i_dts = sys->nextPts;
  block->i_length = Duration(frames, sys->rate);
  sys->leveler->Reset();
  sys->nextPts = VLC_TICK_INVALID;
  return block;
}

int Open(vlc_object_t* object) {
  filter_t* filter = reinterpret_cast<filter_t*>(object);
  audio_sample_format_t* in = &filter->fmt_in.audio;
  if (in->channel_type != AUDIO_CHANNEL_TYPE_BITMAP) {
    msg_Warn(filter, "not leveling: ambisonic streams have no speakers the leveler can take");
    return VLC_EGENERIC;
  }
  const ChannelPlan plan = tamborix_vlc::PlanChannels(in->i_physical_channels);
  if (plan.refusal != nullptr) {
    msg_Warn(filter, "not leveling this stream (speaker mask 0x%x): %s", in->i_physical_channels,
             plan.refusal);
    return VLC_EGENERIC;
  }
  if (in->i_rate == 0) return VLC_EGENERIC;

  filter_sys_t* sys = new (std::nothrow) filter_sys_t{nullptr, in->i_rate, VLC_TICK_INVALID};
  if (sys == nullptr) return VLC_ENOMEM;
  // No exception may reach VLC's C code.
  try {
    sys->leveler = StreamLeveler::Create(plan, in->i_rate, ReadSettings(filter));
  } catch (const std::bad_alloc&) {
    delete sys;
    return VLC_ENOMEM;
  }
  if (sys->leveler == nullptr) {
    msg_Err(filter, "the leveler cannot be started for %u Hz, %d channels", in->i_rate,
            plan.channels);
    delete sys;
    return VLC_EGENERIC;
  }

  in->i_format = VLC_CODEC_FL32;
  aout_FormatPrepare(in);
  filter->fmt_out.audio = *in;
  filter->p_sys = sys;
  filter->pf_audio_filter = Process;
  filter->pf_audio_drain = Drain;
  filter->pf_flush = Flush;
  msg_Dbg(filter, "leveling %d channels at %u Hz (tech: %d channels, side pair %s); "
                  "the sound leaves %u frames late",
          plan.channels, in->i_rate, plan.hostChannels, plan.sidePair ? "on" : "off",
          sys->leveler->PendingFrames());
  return VLC_SUCCESS;
}

void Close(vlc_object_t* object) {
  filter_t* filter = reinterpret_cast<filter_t*>(object);
  filter_sys_t* sys = filter->p_sys;
  delete sys->leveler;
  delete sys;
}

// The help text of an option of whole dB: the plugins' comment and the range.
// The range is not given to VLC itself: VLC would clamp a value typed on the
// command line without a word, and ReadSettings says what it changes.
const char* RangedComment(const Option& o) {
  static char texts[sizeof kOptions / sizeof kOptions[0]][320];
  const tamborix_plugins::ControlInfo& info = kControls[o.control];
  char* text = texts[&o - kOptions];
  snprintf(text, sizeof texts[0], "%s From %d to %d; a value outside is taken as the nearer end.",
           info.comment, static_cast<int>(info.minimum), static_cast<int>(info.maximum));
  return text;
}

// The option of a control, as the plugins describe it.
#define TAMBORIX_INTEGER_OPTION(o)                                                             \
  add_integer((o).name, kControls[(o).control].defaultValue, kControls[(o).control].name,     \
              RangedComment(o), false)

}  // namespace

vlc_module_begin()
  set_shortname("Tamborix")
  set_description("Tamborix loudness leveler")
  set_help("Levels the loudness of stereo to 7.1 sound: quiet passages up, loud ones held. "
           "The sound leaves the filter late by the leveler's look-ahead, a few milliseconds.")
  set_category(CAT_AUDIO)
  set_subcategory(SUBCAT_AUDIO_AFILTER)
  set_capability("audio filter", 0)
  set_callbacks(Open, Close)
  add_shortcut("tamborix")
  add_bool(kOptions[0].name, kControls[kOptions[0].control].defaultValue > 0.0f,
           kControls[kOptions[0].control].name, kControls[kOptions[0].control].comment, false)
  add_integer(kOptions[1].name, kControls[kOptions[1].control].defaultValue,
              kControls[kOptions[1].control].name, kControls[kOptions[1].control].comment, false)
    change_integer_list(kModeValues, kModeTexts)
  TAMBORIX_INTEGER_OPTION(kOptions[2])
  TAMBORIX_INTEGER_OPTION(kOptions[3])
  TAMBORIX_INTEGER_OPTION(kOptions[4])
  TAMBORIX_INTEGER_OPTION(kOptions[5])
  TAMBORIX_INTEGER_OPTION(kOptions[6])
  TAMBORIX_INTEGER_OPTION(kOptions[7])
  TAMBORIX_INTEGER_OPTION(kOptions[8])
vlc_module_end()
