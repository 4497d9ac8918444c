#include "avs/library.h"

#include <cstdlib>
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

AVS_Library* load_avisynth_library() {
    auto* library = static_cast<AVS_Library*>(std::calloc(1, sizeof(AVS_Library)));
    if (!library) return nullptr;
    library->handle = platform::load_library();
    if (!library->handle) {
        std::free(library);
        return nullptr;
    }
    // One pass in list order: the required entry points, then the optional ones.
#define AVS_BIND(cls, name, ...)                                                                  \
    library->name =                                                                               \
        reinterpret_cast<decltype(library->name)>(platform::find_symbol(library->handle, #name)); \
    if (cls && !library->name) {                                                                  \
        std::free(library);                                                                       \
        return nullptr;                                                                           \
    }
    AVS_ENTRY_POINTS(AVS_BIND, AVS_BIND)
#undef AVS_BIND
    return library;
}

void avs_free_library(AVS_Library* library) {
    if (!library) return;
    platform::unload_library(library->handle);
    std::free(library);
}

void log_loaded_library_path(RunnerLog& log) {
    if (!log.file) return;
    // Paths of 260 characters or more, beyond the classic path buffer, are never written cut:
    // the fallback line replaces them.
    const std::string path = platform::loaded_library_path(260);
    if (path.empty()) {
        log_checkpoint(log, "dll: %s loaded, path unavailable", platform::library_file_name);
    } else {
        log_checkpoint(log, "dll: %s", path.c_str());
    }
}
