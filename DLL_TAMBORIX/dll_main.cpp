// The Windows entry point: loading and unloading the module does nothing, so
// every reason succeeds.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
