#include "avs/library.h"

#include <cstdlib>
#include <new>
#include <string>

AVS_Library* avs_library = nullptr;

namespace {

constexpr bool required = true;
constexpr bool optional = false;

#define AVS_COUNT_REQUIRED(cls, name, ...) +(cls ? 1 : 0)
#define AVS_COUNT_OPTIONAL(cls, name, ...) +(cls ? 0 : 1)
static_assert(0 AVS_ENTRY_POINTS(AVS_COUNT_REQUIRED, AVS_COUNT_REQUIRED) == 56,
              "required entry points");
static_assert(0 AVS_ENTRY_POINTS(AVS_COUNT_OPTIONAL, AVS_COUNT_OPTIONAL) == 92,
              "optional entry points");
#undef AVS_COUNT_REQUIRED
#undef AVS_COUNT_OPTIONAL

// The binding resolves in list order and stops at the first missing required entry point,
// so every required row must come before the first optional one.
#define AVS_CLASS(cls, name, ...) cls,
constexpr bool entry_point_classes[] = {AVS_ENTRY_POINTS(AVS_CLASS, AVS_CLASS)};
#undef AVS_CLASS
constexpr bool required_rows_come_first() {
    for (std::size_t i = 1; i < sizeof(entry_point_classes); ++i) {
        if (entry_point_classes[i] && !entry_point_classes[i - 1]) return false;
    }
    return true;
}
static_assert(required_rows_come_first(), "required entry points are listed first");

}  // namespace

AVS_Library* load_avisynth_library(bool& loaded) {
    const platform::LibraryHandle handle = platform::load_library();
    loaded = handle != nullptr;
    if (!handle) return nullptr;
    auto* library = static_cast<AVS_Library*>(std::calloc(1, sizeof(AVS_Library)));
    if (!library) return nullptr;
    library->handle = handle;
    // One pass in list order: the required entry points, then the optional ones. The 32-bit
    // AviSynth.dll of AviSynth+ 3.7.1 and earlier exports the functions that came with the frame
    // property interface (the property readers, avs_get_var_*, avs_pool_* and others) under their
    // __stdcall decorated names alone, `_avs_prop_get_int@20`; 3.7.2 added their plain names. So
    // a called entry point gives the bytes of its arguments, and find_symbol takes its decorated
    // name where the plain one is missing. A row that is only looked up has no signature here
    // (-1) and is found by its plain name alone: every required one has it in every release,
    // and the optional ones are never read.
#define AVS_BIND(cls, name, argument_bytes)                             \
    library->name = reinterpret_cast<decltype(library->name)>(          \
        platform::find_symbol(library->handle, #name, argument_bytes)); \
    if (cls && !library->name) {                                        \
        std::free(library);                                             \
        return nullptr;                                                 \
    }
#define AVS_BIND_CALLED(cls, name, ret, params) \
    AVS_BIND(cls, name, avs_argument_bytes(static_cast<ret(AVSC_CC*) params>(nullptr)))
#define AVS_BIND_LOOKED_UP(cls, name) AVS_BIND(cls, name, -1)
    AVS_ENTRY_POINTS(AVS_BIND_CALLED, AVS_BIND_LOOKED_UP)
#undef AVS_BIND_CALLED
#undef AVS_BIND_LOOKED_UP
#undef AVS_BIND
    return library;
}

ExitStatus report_library_failure(bool loaded) {
    // The frame server of the build's own width: a 32-bit program cannot load a 64-bit library.
    const char* const width = sizeof(void*) == 8 ? "64-bit" : "32-bit";
    const char* const file = platform::library_file_name;
    const ExitStatus status = QLV_REPORT(library_load_failed, file, width, file);
    if (loaded) return status;
    // The folders' texts are the runner's own memory: without it the places go unnamed, and the
    // run still ends as a library that did not load.
    (void)with_own_memory([file] {
        platform::LibrarySearch search;
        if (platform::library_search(search)) {
            const char* const path =
                search.path_folders.empty() ? "none" : search.path_folders.c_str();
            QLV_REPORT(library_search, file, search.runner_folder.c_str(),
                       search.system_folder.c_str(), path);
        }
        return ExitStatus::ok;
    });
    return status;
}

void log_loaded_library_path(RunnerLog& log) {
    if (!log.file.is_open()) return;
    // Paths of 260 characters or more, beyond the classic path buffer, are never written cut:
    // the fallback line replaces them, as it does where the runner has no memory for the path.
    std::string path;
    try {
        path = platform::loaded_library_path(260);
    } catch (const std::bad_alloc&) {
        path.clear();
    }
    if (path.empty()) {
        log_checkpoint(log, "dll: %s loaded, path unavailable", platform::library_file_name);
    } else {
        log_checkpoint(log, "dll: %s", path.c_str());
    }
}
