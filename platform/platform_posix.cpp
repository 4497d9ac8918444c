#include "platform/platform.h"

#include <dlfcn.h>
#include <link.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace platform {

const char* const library_file_name = "libavisynth.so";
const char* const build_name = "runner: linux 64-bit";

LibraryHandle load_library() { return dlopen(library_file_name, RTLD_NOW | RTLD_LOCAL); }

Symbol find_symbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<Symbol>(dlsym(library, name));
}

void unload_library(LibraryHandle library) { dlclose(library); }

std::size_t loaded_library_path(char* buffer, std::size_t size) {
    // The counterpart of asking for an already loaded module by name: RTLD_NOLOAD
    // finds the library without loading it, and its link map names the file.
    void* library = dlopen(library_file_name, RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return 0;
    std::size_t length = 0;
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
        if (char* real = realpath(map->l_name, nullptr)) {
            length = std::strlen(real);
            if (length < size) {
                std::memcpy(buffer, real, length + 1);
            } else {
                length = size;
            }
            std::free(real);
        }
    }
    dlclose(library);
    return length;
}

double now_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// POSIX streams have no text mode: there is nothing to switch.
bool set_stdout_binary() { return true; }

void exit_now(int status) { _exit(status); }

}  // namespace platform
