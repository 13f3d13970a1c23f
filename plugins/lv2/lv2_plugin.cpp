// The LV2 entry point of the leveler plugins: three descriptors (stereo, 5.1,
// 7.1), each a thin adapter over one tech object (LevelerInstance). Their
// Turtle description is generated from the same port tables (ttl_writer.cpp).
#include <lv2/core/lv2.h>

#include <string>

#include "plugins/common/leveler_instance.h"
#include "plugins/common/plugin_ports.h"

namespace {

using tamborix_plugins::kLayoutCount;
using tamborix_plugins::kLayouts;
using tamborix_plugins::kUriPrefix;
using tamborix_plugins::LevelerInstance;

// The URIs, built once when the library is loaded.
struct Uris {
  std::string uri[kLayoutCount];
  Uris() {
    for (int i = 0; i < kLayoutCount; ++i) uri[i] = std::string(kUriPrefix) + kLayouts[i].key;
  }
};
const Uris kUris;

template <int L>
LV2_Handle Instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) {
  return LevelerInstance::Create(kLayouts[L], sampleRate);
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  static_cast<LevelerInstance*>(handle)->ConnectPort(port, static_cast<float*>(data));
}

void Activate(LV2_Handle handle) { static_cast<LevelerInstance*>(handle)->Activate(); }

void Run(LV2_Handle handle, uint32_t sampleCount) {
  static_cast<LevelerInstance*>(handle)->Run(sampleCount);
}

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle handle) { delete static_cast<LevelerInstance*>(handle); }

const void* ExtensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[kLayoutCount] = {
    {kUris.uri[0].c_str(), Instantiate<0>, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
    {kUris.uri[1].c_str(), Instantiate<1>, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
    {kUris.uri[2].c_str(), Instantiate<2>, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < static_cast<uint32_t>(kLayoutCount) ? &kDescriptors[index] : nullptr;
}
