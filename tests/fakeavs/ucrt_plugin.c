/* A plugin built against the Universal C runtime (ucrtbase.dll), the run time that AviSynth+ and
 * plugins built with Microsoft's compiler bring, while the runner and the rest of the test frame
 * server use msvcrt.dll: its printf, abort() and exit() are that run time's own. */
/* The run time's own printf, not MinGW's replacement that the rest of the build asks for. */
#undef __USE_MINGW_ANSI_STDIO
#define __USE_MINGW_ANSI_STDIO 0
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

/* Linked without the C run time's start-up code: the entry point only says yes. */
BOOL WINAPI qlv_ucrt_entry(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}

__declspec(dllexport) void qlv_ucrt_print(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

__declspec(dllexport) void qlv_ucrt_abort(void) { abort(); }

__declspec(dllexport) void qlv_ucrt_exit(void) { exit(0); }
