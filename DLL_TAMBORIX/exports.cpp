// The module's two exports, the only names it makes visible.
#include "DLL_TAMBORIX/allocation.h"
#include "DLL_TAMBORIX/tamborix_tech.h"
#include "DLL_TAMBORIX/tech_wrapper.h"

extern "C" {

// Nothing here throws: the object and everything it owns are obtained
// without exceptions. An object whose engine could not be obtained is still
// whole; it refuses Init and Process.
ZAL_EXPORT ZALTechWrapper* ZAL_CALL ZALCreateTechInstance() noexcept {
  return TechNew<ZALTechWrapperTamborix_Lib>();
}

ZAL_EXPORT void ZAL_CALL ZALDestroyTechInstance(ZALTechWrapper* tech) noexcept {
  if (tech == nullptr) return;
#ifdef _WIN32
  tech->DeletingDestructor(1);
#else
  delete tech;
#endif
}

}  // extern "C"
