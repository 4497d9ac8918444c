// Checks that each built variant of the test frame server exports exactly the entry points it
// should: each under its plain name, or (a 32-bit variant like AviSynth+ 3.7.1) under its
// decorated name alone, which the runner's own lookup must then find for an entry point it
// calls, and leaves alone for one it only looks up (it asks for its plain name alone).
//   fakeavs_exports <folder holding one subfolder per variant>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tests/fakeavs/variant.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
const char* const kLibraryFile = "AviSynth.dll";
void* open_library(const std::string& path) {
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
}
bool has_symbol(void* library, const char* name) {
    return GetProcAddress(static_cast<HMODULE>(library), name) != nullptr;
}
void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
const char* const kLibraryFile = "libavisynth.so";
void* open_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
bool has_symbol(void* library, const char* name) { return dlsym(library, name) != nullptr; }
void close_library(void* library) { dlclose(library); }
#endif

}  // namespace

using fakeavs::EntryPoint;
using fakeavs::kEntryPoints;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FAKEAVS_FOLDER\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (const fakeavs::Variant& v : fakeavs::kVariants) {
        const std::string path = std::string(argv[1]) + "/" + v.name + "/" + kLibraryFile;
        void* library = open_library(path);
        if (!library) {
            std::printf("FAIL %s: cannot load %s\n", v.name, path.c_str());
            ++failures;
            continue;
        }
        int exported = 0, wrong = 0;
        for (const EntryPoint& e : kEntryPoints) {
            const bool plain = exports(v, e.name, e.required);
            const bool decorated = fakeavs::exports_decorated(v, e.name);
            const bool found_plain = has_symbol(library, e.name);
            const bool found = platform::find_symbol(library, e.name, e.argument_bytes) != nullptr;
            const bool called = e.argument_bytes >= 0;
            exported += found;
            if (found_plain != plain) {
                std::printf("FAIL %s: %s is %s under its plain name\n", v.name, e.name,
                            found_plain ? "exported" : "missing");
                ++wrong;
            } else if (found != (plain || (decorated && called))) {
                std::printf("FAIL %s: the runner's lookup %s %s\n", v.name,
                            found ? "finds" : "misses", e.name);
                ++wrong;
            }
        }
        close_library(library);
        std::printf("%s %s: %d of %d entry points exported\n", wrong ? "FAIL" : "ok", v.name,
                    exported, static_cast<int>(sizeof kEntryPoints / sizeof kEntryPoints[0]));
        failures += wrong;
    }
    return failures ? 1 : 0;
}
