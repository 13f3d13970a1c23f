// The host's view of a tech: the abstract interface ZALTechWrapper, the tech
// identifier type and the module's two exports. A host needs only this header
// (and the platform lock it includes); no engine header is involved.
//
// Threads: a host calls every operation from its own threads; the module
// starts none. LockedInit takes the object's lock; nothing else does. Init,
// LockedInit and destruction must not overlap Process on one object;
// SetParameter and GetParameter may run on any thread at any time.
#ifndef TAMBORIX_DLL_TECH_WRAPPER_H
#define TAMBORIX_DLL_TECH_WRAPPER_H

#include <cstdint>

#include "DLL_TAMBORIX/platform_lock.h"

// A GUID in its standard 16-byte layout: a 32-bit field and two 16-bit fields,
// each little-endian, then eight bytes in order.
struct ZALTechGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(ZALTechGuid) == 16, "a GUID is 16 bytes");

class ZALTechWrapper {
 public:
  // --- Virtual table, in its fixed order --------------------------------
  //
  // Slot 0 differs between the two builds, so that each matches what a host
  // compiled for the platform expects:
  //  * Linux: the ordinary virtual destructor.
  //  * Windows: a Microsoft-compiled host expects one slot holding the
  //    "scalar deleting destructor" (thiscall, one flags argument whose bit 0
  //    frees the memory, returning this). g++ would give a virtual destructor
  //    two slots and shift every operation by one, so the Windows build
  //    declares that slot explicitly and keeps the C++ destructor non-virtual.
#ifdef _WIN32
  virtual ZALTechWrapper* DeletingDestructor(unsigned int flags) = 0;
#else
  virtual ~ZALTechWrapper() = default;
#endif
  virtual const ZALTechGuid* GetTechId() = 0;
  virtual bool Init(uint32_t sampleRate, uint32_t inputCount, uint32_t outputCount,
                    bool restoreDefaults) = 0;
  virtual bool ReservedOperationA(uint32_t, uint32_t, uint32_t) { return false; }
  virtual bool SetParameter(uint32_t id, int32_t value) = 0;
  virtual bool ReservedOperationB(uint32_t, uint32_t, uint32_t) { return false; }
  virtual bool GetParameter(uint32_t id, int32_t* value) = 0;
  virtual bool Process(const float* input, uint32_t frames, float* output) = 0;

  // The locked way to initialise an object, and the only code that records
  // the channel counts. The counts read 0 while Init runs and after it fails.
  bool LockedInit(uint32_t sampleRate, uint32_t inputCount, uint32_t outputCount,
                  bool restoreDefaults) {
    PlatformLockGuard guard(lock);
    inputChannels = 0;
    outputChannels = 0;
    const bool ok = Init(sampleRate, inputCount, outputCount, restoreDefaults);
    if (ok) {
      inputChannels = inputCount;
      outputChannels = outputCount;
    }
    return ok;
  }

  uint32_t inputChannels = 0;   // input count of the last successful LockedInit
  uint32_t outputChannels = 0;  // output count, same rules
  PlatformLock lock;            // the object's lock

 protected:
  ZALTechWrapper() = default;
#ifdef _WIN32
  ~ZALTechWrapper() = default;
#endif
  ZALTechWrapper(const ZALTechWrapper&) = delete;
  ZALTechWrapper& operator=(const ZALTechWrapper&) = delete;
};

// The module marks its two exports; a host that includes this header sees
// plain declarations (it finds the functions by name when it loads the
// module).
#if defined(_WIN32)
#if defined(TAMBORIX_BUILDING_MODULE)
#define ZAL_EXPORT __declspec(dllexport)
#else
#define ZAL_EXPORT
#endif
#else
#define ZAL_EXPORT __attribute__((visibility("default")))
#endif

// The exports use the C calling convention (undecorated names), written out
// for 32-bit Windows where a host might otherwise assume another.
#if defined(_WIN32)
#define ZAL_CALL __cdecl
#else
#define ZAL_CALL
#endif

extern "C" {
// A new leveler tech, constructed and initialised for 44100 Hz stereo with
// default parameters; null when its memory cannot be obtained.
ZAL_EXPORT ZALTechWrapper* ZAL_CALL ZALCreateTechInstance() noexcept;
// Destroys an object from ZALCreateTechInstance; null is ignored.
ZAL_EXPORT void ZAL_CALL ZALDestroyTechInstance(ZALTechWrapper* tech) noexcept;
}

#endif  // TAMBORIX_DLL_TECH_WRAPPER_H
