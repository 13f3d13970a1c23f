// The WebAssembly module's exports: the leveler tech behind its host
// interface (tech_wrapper.h), for the package's JavaScript. Every function
// returns its failure as a value; the JavaScript side owns the memory it
// asks for here and hands it back.
#include <cstdint>
#include <cstdlib>

#include "DLL_TAMBORIX/tech_host_facts.h"
#include "DLL_TAMBORIX/tech_wrapper.h"

// A call of a pure virtual function cannot happen in the tech; if it did,
// the module traps rather than print through a WASI call the page does not
// give it.
extern "C" void __cxa_pure_virtual() { __builtin_trap(); }

#define TBX_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))

// Memory for the JavaScript side's sample buffers; null when there is none.
TBX_EXPORT(tbx_alloc) void* TbxAlloc(uint32_t bytes) { return std::malloc(bytes); }
TBX_EXPORT(tbx_free) void TbxFree(void* p) { std::free(p); }

// A tech object, initialised for `rate` and `channels` in and out with the
// tech's defaults; null when it cannot be created or refuses the stream.
TBX_EXPORT(tbx_create) ZALTechWrapper* TbxCreate(uint32_t rate, uint32_t channels) {
  ZALTechWrapper* tech = ZALCreateTechInstance();
  if (tech != nullptr && !tech->LockedInit(rate, channels, channels, true)) {
    ZALDestroyTechInstance(tech);
    return nullptr;
  }
  return tech;
}

TBX_EXPORT(tbx_destroy) void TbxDestroy(ZALTechWrapper* tech) { ZALDestroyTechInstance(tech); }

// 1 when the tech took the value, else 0.
TBX_EXPORT(tbx_set) int32_t TbxSet(ZALTechWrapper* tech, uint32_t id, int32_t value) {
  return tech->SetParameter(id, value) ? 1 : 0;
}

// 1 with the value at *value when the tech has the parameter, else 0.
TBX_EXPORT(tbx_get) int32_t TbxGet(ZALTechWrapper* tech, uint32_t id, int32_t* value) {
  return tech->GetParameter(id, value) ? 1 : 0;
}

// One host buffer of interleaved frames; 1 when the tech processed it.
TBX_EXPORT(tbx_process)
int32_t TbxProcess(ZALTechWrapper* tech, const float* input, uint32_t frames, float* output) {
  return tech->Process(input, frames, output) ? 1 : 0;
}

// The host facts the JavaScript side needs, as the native hosts read them.
TBX_EXPORT(tbx_stream_delay) uint32_t TbxStreamDelay(int32_t leveling) {
  return TechStreamDelay(leveling != 0);
}
TBX_EXPORT(tbx_table_rate) uint32_t TbxTableRate(uint32_t rate) { return TechTableRate(rate); }
