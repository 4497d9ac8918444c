#include "platform/platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <cstdint>
#include <cstdio>

namespace platform {

const char* const library_file_name = "AviSynth.dll";
#ifdef _WIN64
const char* const build_name = "runner: windows 64-bit";
#else
const char* const build_name = "runner: windows 32-bit";
#endif

LibraryHandle load_library() { return LoadLibraryA("avisynth"); }

Symbol find_symbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<Symbol>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)));
}

void unload_library(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::size_t loaded_library_path(char* buffer, std::size_t size) {
    HMODULE module = GetModuleHandleA(library_file_name);
    if (!module) return 0;
    DWORD length = GetModuleFileNameA(module, buffer, static_cast<DWORD>(size));
    // A cut path comes back as exactly size characters (and an error code).
    return length >= size ? size : length;
}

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

// Pipes are sized by their creator on Windows; only the mode is the runner's to set.
bool prepare_stream_stdout() { return _setmode(_fileno(stdout), _O_BINARY) != -1; }

bool write_stdout(const OutputSegment* segments, std::size_t count) {
    // The stream buffer gathers short segments; large ones pass straight through. The batch
    // is pushed out before returning, so a failure is seen now and the bytes are with the
    // reader before the caller fetches more.
    for (std::size_t i = 0; i < count; ++i) {
        std::fwrite(segments[i].data, 1, segments[i].size, stdout);
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// Writing to a pipe whose reader is gone fails with an error code, there is no signal, and
// handles are not reused the way POSIX descriptors are: nothing to prepare.
void prepare_standard_streams() {}

void exit_now(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace platform
