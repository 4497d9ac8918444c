// Load and unload of the DLL on Windows.
#include <windows.h>

#include "tests/fakeavs/server.h"

// DLL_PROCESS_DETACH comes with a null lpReserved for FreeLibrary and a non-null one when the
// process ends, which the trace does not report as an unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        fakeavs::module_loaded();
    } else if (reason == DLL_PROCESS_DETACH) {
        fakeavs::module_unloaded(reserved != nullptr);
    }
    return TRUE;
}
