// A real libobs host for the leveler filter: starts libobs with audio only,
// finds the module through a module search path as OBS Studio does, checks
// what a user sees of the filter (its name in the filter list, its
// properties and their defaults), then attaches it to an audio source fed in
// real time with a sound file and records OBS's mixed output.
//   tamborix_obs_host --module-path BIN DATA --layout NAME IN.wav OUT.f32
//                     [--set SYMBOL=VALUE]... [--change FRAME SYMBOL=VALUE]
// BIN and DATA are an obs_add_module_path pair (they may hold %module%).
// NAME is an OBS speaker layout (mono, stereo, 2.1, 4.0, 4.1, 5.1, 7.1) with
// IN.wav's channel count; OBS runs at IN.wav's rate. OUT.f32 gets the mix as
// raw interleaved floats, from the first mixed frame on. --change updates
// the filter's settings (obs_source_update, as the properties dialog does)
// before the feed's buffer that starts at input frame FRAME (a multiple of
// 480). Exits 1 on a failed check.
#include <obs.h>
#include <util/platform.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/common/plugin_ports.h"
#include "plugins/tests/stream_files.h"

using namespace tamborix_plugin_tests;
using tamborix_plugins::ControlKind;
using tamborix_plugins::kControls;

namespace {

constexpr char kModuleName[] = "tamborix-obs";
constexpr char kFilterId[] = "tamborix_leveler";
constexpr char kFilterName[] = "Tamborix leveler";
constexpr char kFeedId[] = "tamborix_test_feed";

// Frames per obs_source_output_audio call, and how far ahead of OBS's clock
// the feed runs (so that OBS never waits for it and never adds buffering
// mid-stream).
constexpr uint32_t kFeedFrames = 480;
constexpr uint64_t kFeedLeadNs = 400000000;
// Silence fed after the file, so that the leveler's delayed tail comes out.
constexpr double kTailSeconds = 0.3;

int failures = 0;
void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

struct LayoutName {
  const char* name;
  speaker_layout layout;
};
constexpr LayoutName kLayouts[] = {
    {"mono", SPEAKERS_MONO},       {"stereo", SPEAKERS_STEREO},   {"2.1", SPEAKERS_2POINT1},
    {"4.0", SPEAKERS_4POINT0},     {"4.1", SPEAKERS_4POINT1},     {"5.1", SPEAKERS_5POINT1},
    {"7.1", SPEAKERS_7POINT1},
};

// The feed: an audio input source that only carries what the test outputs.
const char* FeedName(void*) { return "Test feed"; }
void* FeedCreate(obs_data_t*, obs_source_t* source) { return source; }
void FeedDestroy(void*) {}

obs_source_info FeedInfo() {
  obs_source_info info = {};
  info.id = kFeedId;
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_AUDIO;
  info.get_name = FeedName;
  info.create = FeedCreate;
  info.destroy = FeedDestroy;
  return info;
}

// What OBS's mix 0 delivers to a raw audio callback, interleaved.
struct Capture {
  std::mutex lock;
  int channels = 0;
  std::vector<float> samples;
};

void OnMix(void* param, size_t, audio_data* data) {
  Capture& capture = *static_cast<Capture*>(param);
  std::lock_guard<std::mutex> guard(capture.lock);
  const size_t at = capture.samples.size();
  capture.samples.resize(at + static_cast<size_t>(data->frames) * capture.channels);
  for (uint32_t f = 0; f < data->frames; ++f) {
    for (int c = 0; c < capture.channels; ++c) {
      capture.samples[at + f * capture.channels + c] = reinterpret_cast<float*>(data->data[c])[f];
    }
  }
}

struct FoundModule {
  std::string bin;
  std::string data;
};
void OnModule(void* param, const obs_module_info2* info) {
  if (std::strcmp(info->name, kModuleName) == 0) {
    *static_cast<FoundModule*>(param) = {info->bin_path, info->data_path};
  }
}

bool LoadModule(const std::string& bin, const std::string& data) {
  obs_add_module_path(bin.c_str(), data.c_str());
  FoundModule found;
  obs_find_modules2(OnModule, &found);
  Check(!found.bin.empty(), std::string("the module search path finds ") + kModuleName);
  if (found.bin.empty()) return false;
  obs_module_t* module = nullptr;
  const int opened = obs_open_module(&module, found.bin.c_str(), found.data.c_str());
  Check(opened == MODULE_SUCCESS, "obs_open_module " + found.bin + " (" + std::to_string(opened) + ")");
  if (opened != MODULE_SUCCESS) return false;
  const bool initialised = obs_init_module(module);
  Check(initialised, "obs_init_module");
  return initialised;
}

// What the filter list and the properties dialog show.
void CheckFilterType() {
  const char* name = obs_source_get_display_name(kFilterId);
  Check(name != nullptr && std::strcmp(name, kFilterName) == 0,
        std::string("the filter list names it \"") + (name ? name : "(none)") + "\"");
  Check(obs_get_source_output_flags(kFilterId) & OBS_SOURCE_AUDIO, "it is an audio filter");
  obs_properties_t* props = obs_get_source_properties(kFilterId);
  obs_data_t* defaults = obs_get_source_defaults(kFilterId);
  bool all = props != nullptr && defaults != nullptr;
  for (const auto& control : kControls) {
    if (!all) break;
    obs_property_t* p = obs_properties_get(props, control.symbol);
    const double value = control.kind == ControlKind::kToggle
                             ? (obs_data_get_bool(defaults, control.symbol) ? 1.0 : 0.0)
                             : static_cast<double>(obs_data_get_int(defaults, control.symbol));
    const bool ok = p != nullptr && value == control.defaultValue &&
                    std::strcmp(obs_property_description(p), control.name) == 0;
    if (!ok) std::printf("    property %s: missing, wrongly labelled or default %g\n", control.symbol, value);
    all = all && ok;
  }
  Check(all, "every control is a property, with its label and the plugins' default");
  obs_property_t* mode = props ? obs_properties_get(props, "mode") : nullptr;
  Check(mode != nullptr && obs_property_list_item_count(mode) == 3, "the mode property lists 3 modes");
  obs_data_release(defaults);
  obs_properties_destroy(props);
}

obs_data_t* Settings(const std::vector<std::string>& sets) {
  obs_data_t* settings = obs_data_create();
  for (const std::string& set : sets) {
    const size_t equals = set.find('=');
    if (equals == std::string::npos) Fail("--set takes SYMBOL=VALUE, not " + set);
    const std::string symbol = set.substr(0, equals);
    const long long value = std::stoll(set.substr(equals + 1));
    bool known = false;
    for (const auto& control : kControls) {
      if (symbol != control.symbol) continue;
      known = true;
      if (control.kind == ControlKind::kToggle) {
        obs_data_set_bool(settings, control.symbol, value != 0);
      } else {
        obs_data_set_int(settings, control.symbol, value);
      }
    }
    if (!known) Fail("unknown control " + symbol);
  }
  return settings;
}

// A settings change at an input frame.
struct Change {
  size_t frame = 0;
  obs_source_t* filter = nullptr;
  obs_data_t* settings = nullptr;
};

// Feeds the stream and a silent tail to `source` in OBS's real time.
void Feed(obs_source_t* source, const Stream& in, speaker_layout layout, const Change& change) {
  const size_t channels = static_cast<size_t>(in.channels);
  const size_t total = in.Frames() + static_cast<size_t>(kTailSeconds * in.rate);
  std::vector<float> planes(channels * kFeedFrames);
  const uint64_t start = os_gettime_ns() + kFeedLeadNs;
  for (size_t done = 0; done < total; done += kFeedFrames) {
    if (change.settings != nullptr && done == change.frame) obs_source_update(change.filter, change.settings);
    obs_source_audio audio = {};
    for (size_t c = 0; c < channels; ++c) {
      float* plane = planes.data() + c * kFeedFrames;
      for (size_t f = 0; f < kFeedFrames; ++f) {
        const size_t frame = done + f;
        plane[f] = frame < in.Frames() ? in.samples[frame * channels + c] : 0.0f;
      }
      audio.data[c] = reinterpret_cast<const uint8_t*>(plane);
    }
    audio.frames = kFeedFrames;
    audio.speakers = layout;
    audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
    audio.samples_per_sec = static_cast<uint32_t>(in.rate);
    audio.timestamp = start + static_cast<uint64_t>(done) * 1000000000ull / in.rate;
    obs_source_output_audio(source, &audio);
    os_sleepto_ns(audio.timestamp - kFeedLeadNs * 3 / 4);
  }
  // Let OBS mix what it holds.
  os_sleepto_ns(start + static_cast<uint64_t>(total) * 1000000000ull / in.rate + 2 * kFeedLeadNs);
}

void WriteMix(const std::string& path, Capture& capture) {
  std::lock_guard<std::mutex> guard(capture.lock);
  WriteRaw(path, capture.samples);
  std::printf("    OBS mixed %zu frames of %d channels\n", capture.samples.size() / capture.channels,
              capture.channels);
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin, data, layoutName;
  std::vector<std::string> positional, sets, changes;
  long changeFrame = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--module-path" && i + 2 < argc) {
      bin = argv[++i];
      data = argv[++i];
    } else if (arg == "--layout" && i + 1 < argc) {
      layoutName = argv[++i];
    } else if (arg == "--set" && i + 1 < argc) {
      sets.push_back(argv[++i]);
    } else if (arg == "--change" && i + 2 < argc) {
      changeFrame = std::atol(argv[++i]);
      changes.push_back(argv[++i]);
    } else {
      positional.push_back(arg);
    }
  }
  if (bin.empty() || positional.size() != 2) {
    Fail("usage: tamborix_obs_host --module-path BIN DATA --layout NAME IN.wav OUT.f32 [--set SYMBOL=VALUE]...");
  }
  speaker_layout layout = SPEAKERS_UNKNOWN;
  for (const auto& l : kLayouts) {
    if (layoutName == l.name) layout = l.layout;
  }
  const Stream in = ReadSoundFile(positional[0]);
  if (layout == SPEAKERS_UNKNOWN || get_audio_channels(layout) != static_cast<uint32_t>(in.channels)) {
    Fail("--layout " + layoutName + " is not a layout of " + std::to_string(in.channels) + " channels");
  }

  if (!obs_startup("en-US", nullptr, nullptr)) Fail("obs_startup failed (is there an X display?)");
  obs_audio_info audioInfo = {static_cast<uint32_t>(in.rate), layout};
  if (!obs_reset_audio(&audioInfo)) Fail("obs_reset_audio failed");
  if (!LoadModule(bin, data)) {
    obs_shutdown();
    return 1;
  }
  CheckFilterType();

  const obs_source_info feedInfo = FeedInfo();
  obs_register_source(&feedInfo);
  obs_source_t* source = obs_source_create(kFeedId, "feed", nullptr, nullptr);
  obs_data_t* settings = Settings(sets);
  obs_source_t* filter = obs_source_create(kFilterId, "leveler", settings, nullptr);
  obs_data_release(settings);
  Check(filter != nullptr, "the filter is created");
  if (filter != nullptr) obs_source_filter_add(source, filter);
  obs_set_output_source(0, source);

  Change change;
  if (!changes.empty()) {
    if (changeFrame < 0 || changeFrame % kFeedFrames != 0) Fail("--change FRAME must be a multiple of 480");
    change = {static_cast<size_t>(changeFrame), filter, Settings(changes)};
  }
  Capture capture;
  capture.channels = in.channels;
  obs_add_raw_audio_callback(0, nullptr, OnMix, &capture);
  Feed(source, in, layout, change);
  if (change.settings != nullptr) obs_data_release(change.settings);
  obs_remove_raw_audio_callback(0, OnMix, &capture);
  WriteMix(positional[1], capture);

  obs_set_output_source(0, nullptr);
  if (filter != nullptr) {
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
  }
  obs_source_release(source);
  obs_shutdown();
  return failures == 0 ? 0 : 1;
}
