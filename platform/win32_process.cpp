// The Windows process: the build's names, the clock, and the set-up of an unattended worker
// that owns the caller's standard output.
#include <windows.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/win32_shared.h"

namespace platform {

const char* const library_file_name = "AviSynth.dll";
#ifdef _WIN64
const char* const build_name = "runner: windows 64-bit";
const char* const target_name = "windows x86-64";
#else
const char* const build_name = "runner: windows 32-bit";
const char* const target_name = "windows x86";
#endif

double now_seconds() {
    // The counter's frequency is fixed at boot; ask for it once.
    static int64_t frequency = 0;
    if (frequency == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        frequency = f.QuadPart;
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency);
}

// Writing to a pipe whose reader is gone fails with an error code, there is no signal, and
// handles are not reused the way POSIX descriptors are: the standard streams need no holding.
void apply_worker_settings() {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                 SEM_NOOPENFILEERRORBOX);
    SetDllDirectoryW(L"");
}

void prepare_process() {
    apply_worker_settings();

    // Before any library is loaded, so that a C runtime that the frame server brings reads the
    // redirected handle when it starts. A standard output the caller left closed gives no
    // duplicate: every write of the runner's then fails.
    const HANDLE process = GetCurrentProcess();
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE own = nullptr;
    if (out && out != INVALID_HANDLE_VALUE &&
        DuplicateHandle(process, out, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        stream_handle = own;
    }
    // Descriptor 1 becomes a copy of descriptor 2 (closing the caller's handle, which the
    // duplicate keeps open); where standard error is closed too it is closed, so that nothing
    // printed there reaches the caller's standard output.
    const int out_fd = _fileno(stdout);
    if (_dup2(_fileno(stderr), out_fd) != 0) _close(out_fd);
    const intptr_t redirected = _get_osfhandle(out_fd);
    SetStdHandle(STD_OUTPUT_HANDLE, redirected == -1 ? GetStdHandle(STD_ERROR_HANDLE)
                                                     : reinterpret_cast<HANDLE>(redirected));
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
}

}  // namespace platform
