// The built variants of the test frame server and the entry points each exports, for the
// checks of what a built library offers. The rows come from tests/fakeavs/CMakeLists.txt.
#pragma once

#include <cstring>

#include "avs/avs_c_api.h"

namespace fakeavs {

// Every entry point of the runner's list with its class.
struct EntryPoint {
    const char* name;
    bool required;
};
namespace entry_class {
constexpr bool required = true;
constexpr bool optional = false;
}  // namespace entry_class
#define FAKEAVS_ROW(cls, name, ...) {#name, entry_class::cls},
constexpr EntryPoint kEntryPoints[] = {AVS_ENTRY_POINTS(FAKEAVS_ROW, FAKEAVS_ROW)};
#undef FAKEAVS_ROW

struct Variant {
    const char* name;
    bool required_only;   // exports the required entry points alone
    const char* omitted;  // entry points left out, separated by blanks
};

constexpr Variant kVariants[] = {
#include "variants.inc"
};

// Whether the variant exports the entry point.
inline bool exports(const Variant& v, const char* name, bool required) {
    if (v.required_only && !required) return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(v.omitted, name); at; at = std::strstr(at + 1, name)) {
        const bool starts = at == v.omitted || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) return false;
    }
    return true;
}

}  // namespace fakeavs
