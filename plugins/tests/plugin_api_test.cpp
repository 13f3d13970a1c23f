// The LV2 and LADSPA entry points, called in process the way a host calls
// them: the descriptors, the stream for any run size (0 and sizes that are
// not multiples of 256 included, in place or not), controls changed between
// runs, the reported latency against the actual delay, the meters, a fresh
// start on activate, and no allocation in run.
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "DLL_TAMBORIX/tech_wrapper.h"
#include "plugins/common/plugin_ports.h"
#include "tests/support/allocation_counter.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);
extern "C" const LADSPA_Descriptor* ladspa_descriptor(unsigned long index);

namespace {

using namespace tamborix_plugins;

constexpr double kRate = 48000.0;

// --- The plugins as a host sees them -------------------------------------------

enum class Api { kLv2, kLadspa };

// One plugin instance with host-owned port memory. Ports are located by their
// role (audio in/out by channel, controls by host parameter id, the latency
// and meter outputs), so that the checks below do not depend on the order.
class Host {
 public:
  Host(Api api, int layout) : api_(api), layout_(kLayouts[layout]) {
    const int ports = PortCount(layout_);
    values_.assign(ports, 0.0f);
    if (api == Api::kLv2) {
      lv2_ = lv2_descriptor(static_cast<uint32_t>(layout));
      handle_ = lv2_->instantiate(lv2_, kRate, "/nonexistent", nullptr);
    } else {
      ladspa_ = ladspa_descriptor(static_cast<unsigned long>(layout));
      handle_ = ladspa_->instantiate(ladspa_, static_cast<unsigned long>(kRate));
    }
    EXPECT_NE(handle_, nullptr);
    for (int i = 0; i < ports; ++i) {
      const Port p = PortAt(layout_, i);
      if (p.role == PortRole::kControl) values_[i] = kControls[p.index].defaultValue;
      if (p.role != PortRole::kAudioIn && p.role != PortRole::kAudioOut) Connect(i, &values_[i]);
    }
  }
  ~Host() {
    if (api_ == Api::kLv2) {
      lv2_->deactivate(handle_);
      lv2_->cleanup(handle_);
    } else {
      ladspa_->cleanup(handle_);
    }
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int Channels() const { return layout_.channels; }
  void Activate() {
    if (api_ == Api::kLv2) lv2_->activate(handle_); else ladspa_->activate(handle_);
  }
  void Connect(int port, float* data) {
    if (api_ == Api::kLv2) lv2_->connect_port(handle_, port, data);
    else ladspa_->connect_port(handle_, port, data);
  }
  void Run(uint32_t frames) {
    if (api_ == Api::kLv2) lv2_->run(handle_, frames); else ladspa_->run(handle_, frames);
  }
  // Connects planar buffers; with inPlace the outputs share the inputs'.
  void ConnectAudio(std::vector<float*> in, std::vector<float*> out) {
    for (int i = 0; i < PortCount(layout_); ++i) {
      const Port p = PortAt(layout_, i);
      if (p.role == PortRole::kAudioIn) Connect(i, in[p.index]);
      if (p.role == PortRole::kAudioOut) Connect(i, out[p.index]);
    }
  }
  float& Control(uint32_t parameterId) {
    for (int i = 0; i < PortCount(layout_); ++i) {
      const Port p = PortAt(layout_, i);
      if (p.role == PortRole::kControl && kControls[p.index].parameterId == parameterId) return values_[i];
    }
    ADD_FAILURE() << "no control for parameter " << parameterId;
    return dummy_;
  }
  float Latency() const { return Find(PortRole::kLatency, 0); }
  float Meter(int meter) const { return Find(PortRole::kMeter, meter); }

 private:
  float Find(PortRole role, int index) const {
    for (int i = 0; i < PortCount(layout_); ++i) {
      const Port p = PortAt(layout_, i);
      if (p.role == role && p.index == index) return values_[i];
    }
    ADD_FAILURE() << "no such port";
    return NAN;
  }

  Api api_;
  const Layout& layout_;
  const LV2_Descriptor* lv2_ = nullptr;
  const LADSPA_Descriptor* ladspa_ = nullptr;
  void* handle_ = nullptr;
  std::vector<float> values_;
  float dummy_ = 0.0f;
};

// A planar test signal: per channel a different tone, then silence, then
// loud noise with clicks, then a medium level.
std::vector<std::vector<float>> Signal(int channels, int frames) {
  std::vector<std::vector<float>> s(channels, std::vector<float>(frames));
  uint32_t noise = 1;
  for (int c = 0; c < channels; ++c) {
    for (int f = 0; f < frames; ++f) {
      noise = noise * 1664525u + 1013904223u;
      const float n = static_cast<float>(static_cast<int32_t>(noise)) / 2147483648.0f;
      const double t = f / kRate;
      const double part = static_cast<double>(f) / frames;
      const float tone = static_cast<float>(std::sin(2.0 * M_PI * (200.0 + 150.0 * c) * t));
      s[c][f] = part < 0.3 ? 0.02f * tone : part < 0.4 ? 0.0f : part < 0.7 ? (f % 997 < 20 ? 0.9f : 0.3f * n)
                                                                          : 0.1f * tone + 0.02f * n;
    }
  }
  return s;
}

std::vector<float> Interleave(const std::vector<std::vector<float>>& planar) {
  const size_t channels = planar.size(), frames = planar[0].size();
  std::vector<float> out(channels * frames);
  for (size_t f = 0; f < frames; ++f)
    for (size_t c = 0; c < channels; ++c) out[f * channels + c] = planar[c][f];
  return out;
}

std::vector<float*> Pointers(std::vector<std::vector<float>>& planar, size_t offset = 0) {
  std::vector<float*> p;
  for (auto& channel : planar) p.push_back(channel.data() + offset);
  return p;
}

// The tech's own stream of a planar signal, processed in one call, with
// parameters set before (first) and between two halves (second, at frame
// split).
std::vector<float> TechStream(const std::vector<std::vector<float>>& planar,
                              const std::vector<std::pair<uint32_t, int32_t>>& first,
                              const std::vector<std::pair<uint32_t, int32_t>>& second = {},
                              size_t split = 0) {
  const uint32_t channels = static_cast<uint32_t>(planar.size());
  const std::vector<float> in = Interleave(planar);
  std::vector<float> out(in.size());
  ZALTechWrapper* tech = ZALCreateTechInstance();
  EXPECT_TRUE(tech->LockedInit(static_cast<uint32_t>(kRate), channels, channels, true));
  for (const auto& p : first) tech->SetParameter(p.first, p.second);
  const size_t frames = planar[0].size();
  if (split == 0) split = frames;
  tech->Process(in.data(), static_cast<uint32_t>(split), out.data());
  for (const auto& p : second) tech->SetParameter(p.first, p.second);
  if (split < frames) {
    tech->Process(in.data() + split * channels, static_cast<uint32_t>(frames - split),
                  out.data() + split * channels);
  }
  ZALDestroyTechInstance(tech);
  return out;
}

// Runs the host over a planar signal in runs of the given sizes (cycled),
// returning the interleaved output.
std::vector<float> RunInPieces(Host& host, const std::vector<std::vector<float>>& planar,
                               const std::vector<uint32_t>& sizes, bool inPlace) {
  const size_t frames = planar[0].size();
  std::vector<std::vector<float>> in = planar;
  std::vector<std::vector<float>> out(planar.size(), std::vector<float>(frames, NAN));
  size_t done = 0;
  for (size_t k = 0; done < frames; ++k) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizes[k % sizes.size()], frames - done));
    host.ConnectAudio(Pointers(in, done), inPlace ? Pointers(in, done) : Pointers(out, done));
    host.Run(n);
    done += n;
  }
  return Interleave(inPlace ? in : out);
}

// --- Descriptors -----------------------------------------------------------------

TEST(PluginDescriptors, ThreeLayoutsUnderOneUriPrefixAndThreeLadspaPlugins) {
  struct Case {
    const char* uri;
    const char* label;
    int channels;
    int controlInputs;  // every host parameter; the side pair only in 7.1
    int meters;         // front; centre and back in 5.1 and 7.1; side in 7.1
  };
  const Case cases[] = {
      {"urn:tamborix:leveler#stereo", "tamborix_stereo", 2, 9, 1},
      {"urn:tamborix:leveler#surround51", "tamborix_surround51", 6, 9, 3},
      {"urn:tamborix:leveler#surround71", "tamborix_surround71", 8, 10, 4},
  };
  std::vector<unsigned long> ids;
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].uri);
    ASSERT_NE(lv2_descriptor(i), nullptr);
    EXPECT_STREQ(lv2_descriptor(i)->URI, cases[i].uri);
    const LADSPA_Descriptor* d = ladspa_descriptor(i);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->Label, cases[i].label);
    EXPECT_FALSE(LADSPA_IS_INPLACE_BROKEN(d->Properties));
    EXPECT_TRUE(LADSPA_IS_HARD_RT_CAPABLE(d->Properties));
    int audioIn = 0, audioOut = 0, controlIn = 0, controlOut = 0, latency = 0;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
      const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
      if (LADSPA_IS_PORT_AUDIO(pd)) (LADSPA_IS_PORT_INPUT(pd) ? audioIn : audioOut)++;
      if (LADSPA_IS_PORT_CONTROL(pd)) (LADSPA_IS_PORT_INPUT(pd) ? controlIn : controlOut)++;
      if (std::strcmp(d->PortNames[p], "latency") == 0) {
        ++latency;
        EXPECT_TRUE(LADSPA_IS_PORT_CONTROL(pd) && LADSPA_IS_PORT_OUTPUT(pd));
      }
    }
    EXPECT_EQ(audioIn, cases[i].channels);
    EXPECT_EQ(audioOut, cases[i].channels);
    EXPECT_EQ(controlIn, cases[i].controlInputs);
    EXPECT_EQ(controlOut, 1 + cases[i].meters);
    EXPECT_EQ(latency, 1);
    EXPECT_LT(d->UniqueID, 0x1000000ul);
    for (unsigned long id : ids) EXPECT_NE(d->UniqueID, id);
    ids.push_back(d->UniqueID);
  }
  EXPECT_EQ(lv2_descriptor(3), nullptr);
  EXPECT_EQ(ladspa_descriptor(3), nullptr);
}

// --- Streaming -----------------------------------------------------------------------

struct StreamCase {
  Api api;
  int layout;
};

class PluginStream : public ::testing::TestWithParam<StreamCase> {};

// Non-default settings for every layout, as host values and tech parameters.
const std::vector<std::pair<uint32_t, int32_t>> kSettings = {
    {6, 2}, {1, 4}, {2, -2}, {7, -1}, {8, -5}, {9, -2}, {10, -4}, {11, 1}};

void Apply(Host& host, const std::vector<std::pair<uint32_t, int32_t>>& settings, int layout) {
  for (const auto& s : settings) {
    if (s.first == 11 && kLayouts[layout].channels != 8) continue;  // side pair: 7.1 only
    host.Control(s.first) = static_cast<float>(s.second);
  }
}

std::vector<std::pair<uint32_t, int32_t>> For(int layout) {
  std::vector<std::pair<uint32_t, int32_t>> out;
  for (const auto& s : kSettings)
    if (s.first != 11 || kLayouts[layout].channels == 8) out.push_back(s);
  return out;
}

TEST_P(PluginStream, AnyRunSizeInPlaceOrNotGivesTheTechsStream) {
  const StreamCase c = GetParam();
  const auto signal = Signal(kLayouts[c.layout].channels, 20000);
  const std::vector<float> expected = TechStream(signal, For(c.layout));
  const std::vector<uint32_t> sizes = {0, 1, 255, 256, 257, 1000, 0, 3001, 17, 512, 4096, 100};
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "separate buffers");
    Host host(c.api, c.layout);
    Apply(host, kSettings, c.layout);
    host.Activate();
    const std::vector<float> got = RunInPieces(host, signal, sizes, inPlace);
    ASSERT_EQ(got.size(), expected.size());
    size_t different = 0;
    for (size_t i = 0; i < got.size(); ++i) different += got[i] != expected[i];
    EXPECT_EQ(different, 0u);
  }
}

TEST_P(PluginStream, ChangedControlsReachTheTechAtTheNextRun) {
  const StreamCase c = GetParam();
  const auto signal = Signal(kLayouts[c.layout].channels, 12000);
  // A host's defaults are the tech's, but for the 7.1 plugin's side pair, on.
  const std::vector<std::pair<uint32_t, int32_t>> defaults =
      kLayouts[c.layout].channels == 8 ? std::vector<std::pair<uint32_t, int32_t>>{{11, 1}}
                                       : std::vector<std::pair<uint32_t, int32_t>>{};
  const std::vector<float> expected = TechStream(signal, defaults, {{2, -6}, {0, 0}, {3, -3}}, 5000);
  Host host(c.api, c.layout);
  host.Activate();
  std::vector<std::vector<float>> in = signal;
  std::vector<std::vector<float>> out(in.size(), std::vector<float>(12000));
  host.ConnectAudio(Pointers(in), Pointers(out));
  host.Run(5000);
  EXPECT_EQ(host.Latency(), 284.0f);
  host.Control(2) = -6.0f;
  host.Control(0) = 0.0f;
  host.Control(3) = -3.2f;  // not whole: the nearest whole decibel
  host.ConnectAudio(Pointers(in, 5000), Pointers(out, 5000));
  host.Run(7000);
  EXPECT_EQ(host.Latency(), 270.0f);
  EXPECT_EQ(Interleave(out), expected);
}

TEST_P(PluginStream, ReportedLatencyIsTheDelayOfTheOutput) {
  const StreamCase c = GetParam();
  const int channels = kLayouts[c.layout].channels;
  const int frames = 6000, onset = 1000;
  std::vector<std::vector<float>> signal(channels, std::vector<float>(frames, 0.0f));
  for (int ch = 0; ch < channels; ++ch)
    for (int f = onset; f < frames; ++f) signal[ch][f] = 0.05f * static_cast<float>(std::sin(0.01 * f + ch));

  for (bool leveling : {false, true}) {
    SCOPED_TRACE(leveling ? "leveling on" : "leveling off");
    Host host(c.api, c.layout);
    host.Control(0) = leveling ? 1.0f : 0.0f;
    host.Activate();
    const std::vector<float> out = RunInPieces(host, signal, {700}, false);
    const long latency = std::lround(host.Latency());
    EXPECT_EQ(latency, leveling ? 284 : 270);
    // The first output frame with sound is the onset delayed by the latency.
    long first = -1;
    for (long f = 0; f < frames && first < 0; ++f)
      if (out[f * channels] != 0.0f) first = f;
    EXPECT_EQ(first, onset + latency);
    if (!leveling) {
      // Leveling off with a bypass gain of 0 dB: the input itself, delayed.
      for (long f = latency; f < frames; ++f)
        ASSERT_EQ(out[f * channels], signal[0][f - latency]) << "frame " << f;
    }
  }
}

TEST_P(PluginStream, ActivateStartsTheStreamAfresh) {
  const StreamCase c = GetParam();
  const auto signal = Signal(kLayouts[c.layout].channels, 6000);
  Host host(c.api, c.layout);
  host.Activate();
  const std::vector<float> first = RunInPieces(host, signal, {1024}, false);
  host.Activate();
  const std::vector<float> second = RunInPieces(host, signal, {333}, false);
  EXPECT_EQ(first, second);
}

TEST_P(PluginStream, RunDoesNotAllocate) {
  const StreamCase c = GetParam();
  const auto signal = Signal(kLayouts[c.layout].channels, 8000);
  Host host(c.api, c.layout);
  host.Activate();
  std::vector<std::vector<float>> in = signal;
  std::vector<std::vector<float>> out = signal;
  host.ConnectAudio(Pointers(in), Pointers(out));
  const tamborix_testing::AllocationCounts counted = tamborix_testing::CountAllocations([&] {
    for (uint32_t n : {0u, 1u, 300u, 2048u, 5000u}) {
      host.Control(2) = -static_cast<float>(n % 7);  // a control change on every run
      host.Run(n);
    }
  });
  EXPECT_EQ(counted.allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllPlugins, PluginStream,
    ::testing::Values(StreamCase{Api::kLv2, kLayoutStereo}, StreamCase{Api::kLv2, kLayout51},
                      StreamCase{Api::kLv2, kLayout71}, StreamCase{Api::kLadspa, kLayoutStereo},
                      StreamCase{Api::kLadspa, kLayout51}, StreamCase{Api::kLadspa, kLayout71}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
      return std::string(info.param.api == Api::kLv2 ? "Lv2_" : "Ladspa_") + kLayouts[info.param.layout].key;
    });

// --- Meters ----------------------------------------------------------------------------

// Runs a 7.1 host over a signal and returns it, for reading the meters.
std::unique_ptr<Host> RunSurround71(const std::vector<std::vector<float>>& signal,
                                    const std::vector<std::pair<uint32_t, float>>& controls,
                                    std::vector<float>* output = nullptr) {
  auto host = std::make_unique<Host>(Api::kLv2, kLayout71);
  for (const auto& c : controls) host->Control(c.first) = c.second;
  host->Activate();
  const std::vector<float> out = RunInPieces(*host, signal, {512}, false);
  if (output != nullptr) *output = out;
  return host;
}

TEST(PluginMeters, BypassGainWhileLevelingIsOff) {
  const auto signal = Signal(8, 4096);
  for (float sidePair : {0.0f, 1.0f}) {
    auto host = RunSurround71(signal, {{0, 0.0f}, {3, -6.0f}, {11, sidePair}});
    for (int m : {kMeterFront, kMeterCenter, kMeterBack}) EXPECT_NEAR(host->Meter(m), -6.0f, 1e-3f);
    // The side outputs are silent while the side pair is off.
    EXPECT_NEAR(host->Meter(kMeterSide), sidePair > 0.0f ? -6.0f : kMeterMinimumDb, 1e-3f);
  }
}

TEST(PluginMeters, BeforeTheFirstBlockGroupsReadAsHeld) {
  // Fewer than 256 frames since activate: no block has run yet.
  const auto signal = Signal(8, 200);
  for (float leveling : {0.0f, 1.0f}) {
    auto host = RunSurround71(signal, {{0, leveling}, {3, -6.0f}, {11, 1.0f}});
    for (int m = 0; m < kMeterCount; ++m) EXPECT_EQ(host->Meter(m), leveling > 0.0f ? 0.0f : -6.0f);
  }
  auto host = RunSurround71(signal, {{11, 0.0f}});
  EXPECT_EQ(host->Meter(kMeterSide), kMeterMinimumDb);
}

TEST(PluginMeters, ZeroDecibelsWhileSilentGroupsAreHeld) {
  const std::vector<std::vector<float>> silence(8, std::vector<float>(4096, 0.0f));
  auto host = RunSurround71(silence, {{11, 1.0f}});
  for (int m = 0; m < kMeterCount; ++m) EXPECT_EQ(host->Meter(m), 0.0f) << "meter " << m;
}

TEST(PluginMeters, TheGainTheSignalReceivesBeforeTrimAndOutputGain) {
  // A steady tone at -20 dBFS on the front pair for 3 s: the meter must tell
  // the gain of the output against the input it came from (the latency
  // earlier), less the front trim and the output gain.
  const int frames = 3 * 48000;
  std::vector<std::vector<float>> signal(8, std::vector<float>(frames, 0.0f));
  for (int f = 0; f < frames; ++f) {
    // 375 Hz: 128 samples a period, so a block holds whole periods.
    signal[0][f] = signal[1][f] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * f / 128.0));
  }
  std::vector<float> out;
  auto host = RunSurround71(signal, {{7, -3.0f}, {2, -2.0f}}, &out);
  const long end = frames - 256;  // the last block the meter knows of has left the tech
  const long length = 1024;
  double inSum = 0.0, outSum = 0.0;
  for (long f = end - length; f < end; ++f) {
    outSum += static_cast<double>(out[f * 8]) * out[f * 8];
    inSum += static_cast<double>(signal[0][f - 284]) * signal[0][f - 284];
  }
  const double measuredDb = 10.0 * std::log10(outSum / inSum) + 3.0 + 2.0;
  EXPECT_GT(host->Meter(kMeterFront), 6.0f);  // a quiet tone is raised
  EXPECT_NEAR(host->Meter(kMeterFront), measuredDb, 0.1);
}

}  // namespace
