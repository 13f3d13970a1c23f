/*
 * Defines the allocation hook, null until set, in builds that enable it.
 */
#include "DLL_TAMBORIX/allocation.h"

#ifdef TAMBORIX_ALLOCATION_HOOK
bool (*tamborixAllocationHook)(std::size_t bytes) = nullptr;
#endif
